#include "key_path.h"

#include "bench_figures.h"

#include <X11/keysym.h>

#include "program_launcher.h"  // the window tests' launcher of the program
#include "x11_support.h"       // the window tests' X helpers

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace window_bench {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kBareTitle = "bare key path";  // webkit_floor.cpp's key mode
const char* const kBarePath = "/bare-key";
const char* const kPreCheckPath = "/api/prospectiveMetrics/orders/single";
const char* const kOrderPath = "/api/orders/single";
constexpr int kBlock = 10;  // presses in one window before the other's turn
constexpr auto kPace = 150ms;  // a trader's pace: well apart, but not waiting for the answer

// When each request to `path` arrived at the fake, earliest first (connections record in their own order).
std::vector<Clock::time_point> arrivals(const tallomir::fake::FakeDxTrade& fake, const std::string& path) {
    std::vector<Clock::time_point> times;
    for (const auto& request : fake.requests_to(path)) times.push_back(request.received);
    std::sort(times.begin(), times.end());
    return times;
}

// The arrivals at `path` once there is one for each press after the first press, or `bound` has passed.
std::vector<Clock::time_point> wait_for_arrivals(const tallomir::fake::FakeDxTrade& fake, const std::string& path,
                                                 const std::vector<Clock::time_point>& presses, Clock::duration bound) {
    const auto end = Clock::now() + bound;
    for (;;) {
        auto times = arrivals(fake, path);
        const auto first = presses.empty() ? times.end() : std::lower_bound(times.begin(), times.end(), presses.front());
        if (static_cast<std::size_t>(times.end() - first) >= presses.size() || Clock::now() > end) return times;
        std::this_thread::sleep_for(5ms);
    }
}

// Each press of one block (the presses in one window before the other's turn) -> the first arrival after it
// that no earlier press took, from the arrivals before the next block's first press: a key that went to the
// other window while the focus moved, or was lost on a busy machine, costs its own block at most. An arrival
// older than its press (a straggler of the window's first keys, which are pressed until one gets through)
// is passed over. When a block has fewer arrivals than presses, a press whose first arrival comes only after
// the next press is taken for one whose request never came: it takes none, rather than shifting every later
// press onto the arrival of the press after it.
void match_block(const Clock::time_point* presses, std::size_t count, std::vector<Clock::time_point>::const_iterator next,
                 std::vector<Clock::time_point>::const_iterator end, std::vector<double>& out) {
    std::size_t lost = count - std::min<std::size_t>(count, static_cast<std::size_t>(end - next));
    for (std::size_t i = 0; i < count; ++i) {
        next = std::lower_bound(next, end, presses[i]);
        if (next == end) return;
        if (lost > 0 && i + 1 < count && *next >= presses[i + 1]) {
            --lost;
            continue;
        }
        out.push_back(ms_between(presses[i], *next));
        ++next;
    }
}

std::vector<double> latencies(const char* what, const std::vector<Clock::time_point>& presses,
                              const std::vector<Clock::time_point>& arrived) {
    std::vector<double> out;
    for (std::size_t begin = 0; begin < presses.size(); begin += kBlock) {
        const std::size_t end = std::min<std::size_t>(presses.size(), begin + kBlock);
        const auto from = std::lower_bound(arrived.begin(), arrived.end(), presses[begin]);
        const auto to = end < presses.size() ? std::lower_bound(from, arrived.end(), presses[end]) : arrived.end();
        match_block(presses.data() + begin, end - begin, from, to, out);
    }
    if (out.size() < presses.size()) std::printf("  %s: %zu of %zu presses reached the fake\n", what, out.size(), presses.size());
    return out;
}

}  // namespace

BareKeyPath::BareKeyPath(Display* display, XScreen& screen, const std::string& floor_program,
                         const tallomir::fake::FakeDxTrade& fake) {
    std::string pattern = (fs::temp_directory_path() / "tallomir-bench-floor-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    root_ = pattern;
    ::setenv("WEBKIT_FLOOR_KEY_PORT", std::to_string(fake.port()).c_str(), 1);
    pid_ = window_test::start_program({floor_program, root_, root_ / "output", root_ / "output", false});
    ::unsetenv("WEBKIT_FLOOR_KEY_PORT");
    for (const auto end = Clock::now() + 60s;;) {
        if (auto found = window_test::find_window(display, DefaultRootWindow(display), kBareTitle)) {
            window_ = *found;
            break;
        }
        if (Clock::now() > end) throw std::runtime_error("the bare key path's window never came up");
        std::this_thread::sleep_for(5ms);
    }
    // Its page takes keys once loaded: pressed until one key reaches the fake.
    const std::size_t before = arrivals(fake, kBarePath).size();
    screen.focus(window_);
    for (int attempt = 0; arrivals(fake, kBarePath).size() == before; ++attempt) {
        if (attempt == 30) throw std::runtime_error("no key of the bare key path reached the fake");
        screen.key(XK_1, true);
        screen.pump_for(1000ms);
    }
}

BareKeyPath::~BareKeyPath() {
    if (pid_ > 0) window_test::end_program(pid_, 5s);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

KeyTimes press_in_turn(XScreen& screen, const tallomir::fake::FakeDxTrade& fake, Window program, Window bare,
                       int presses) {
    KeyTimes times;
    times.load = load_average();
    std::vector<Clock::time_point> program_presses, bare_presses;
    for (int done = 0; done < presses; done += kBlock) {
        for (auto [window, pressed] : {std::pair{program, &program_presses}, {bare, &bare_presses}}) {
            screen.focus(window);
            screen.pump_for(kPace);  // the focus change handled before the first key
            for (int i = done; i < std::min(presses, done + kBlock); ++i) {
                pressed->push_back(screen.key(XK_1, true));
                screen.pump_for(kPace);
            }
        }
    }
    screen.focus(program);
    times.pre_check_arrivals = wait_for_arrivals(fake, kPreCheckPath, program_presses, 30s);
    times.order_arrivals = wait_for_arrivals(fake, kOrderPath, program_presses, 30s);
    times.first_request = latencies("pre-check", program_presses, times.pre_check_arrivals);
    times.order = latencies("order", program_presses, times.order_arrivals);
    times.presses = std::move(program_presses);
    times.bare_arrivals = wait_for_arrivals(fake, kBarePath, bare_presses, 30s);
    times.bare = latencies("bare key path", bare_presses, times.bare_arrivals);
    times.bare_presses = std::move(bare_presses);
    return times;
}

double ratio_to_bare(const std::vector<double>& program, const std::vector<double>& bare, double q) {
    const double floor = percentile(bare, q);
    return program.empty() || floor <= 0 ? 0 : percentile(program, q) / floor;
}

void print_key_times(const std::string& when, const KeyTimes& times) {
    print_figures("key press -> first request at fake (" + when + ")", times.first_request);
    print_figures("key press -> order at fake (" + when + ")", times.order);
    print_figures("bare key path: key -> request (" + when + ")", times.bare);
    std::printf("  %s, load %s; against the bare path: first request median %.2fx p99 %.2fx, order median %.2fx "
                "p99 %.2fx (goals for the order: median <= 1.25x, p99 <= 1.5x)\n",
                when.c_str(), times.load.c_str(), ratio_to_bare(times.first_request, times.bare, 0.5),
                ratio_to_bare(times.first_request, times.bare, 0.99), ratio_to_bare(times.order, times.bare, 0.5),
                ratio_to_bare(times.order, times.bare, 0.99));
}

}  // namespace window_bench
