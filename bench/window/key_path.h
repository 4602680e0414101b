#pragma once
// Key press -> request at the back end, for the program and for the bare key path (webkit_floor.cpp in its
// key mode: a bare WebKitGTK page whose key handler has a native handler write an order-sized request to the
// fake). The two are pressed in turn, so that both see the same machine; the program's figures are given
// as ratios to the bare path's, which drift far less from run to run on a shared machine than times do.

#include "bench_screen.h"
#include "fake_dxtrade.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace window_bench {

// The bare key path's window, beside the program's, sending to `fake`; ended when this goes.
class BareKeyPath {
public:
    // Throws std::runtime_error when its window does not come up or no key of it reaches the fake.
    BareKeyPath(Display* display, XScreen& screen, const std::string& floor_program,
                const tallomir::fake::FakeDxTrade& fake);
    ~BareKeyPath();
    BareKeyPath(const BareKeyPath&) = delete;
    BareKeyPath& operator=(const BareKeyPath&) = delete;

    Window window() const { return window_; }

private:
    std::filesystem::path root_;
    pid_t pid_ = -1;
    Window window_ = 0;
};

struct KeyTimes {
    std::string load;                   // the load average as the presses began
    std::vector<double> first_request;  // the program: key -> its first request (the order's pre-check)
    std::vector<double> order;          // the program: key -> its order request
    std::vector<double> bare;           // the bare path: key -> its request
    // The raw times, for WINDOW_BENCH_TRACE: the program's presses and the arrivals of its pre-checks and
    // orders at the fake (all of them, earliest first).
    std::vector<Clock::time_point> presses, pre_check_arrivals, order_arrivals;
    std::vector<Clock::time_point> bare_presses, bare_arrivals;
};

// `presses` Limit Buy keys (Shift+1) in each window, in blocks of ten in turn, a trader's pace apart.
KeyTimes press_in_turn(XScreen& screen, const tallomir::fake::FakeDxTrade& fake, Window program, Window bare,
                       int presses);

// The three figures, then the program's median and p99 as ratios to the bare path's, beside the goals.
void print_key_times(const std::string& when, const KeyTimes& times);

// The program's figure at quantile `q` over the bare path's at the same quantile (0 without samples).
double ratio_to_bare(const std::vector<double>& program, const std::vector<double>& bare, double q);

}  // namespace window_bench
