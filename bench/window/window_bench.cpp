// The real program in its real window, measured from outside: tallomir-gui under a private X server and
// D-Bus session, connected to the fake DXtrade back end holding N full-shape orders, which streams quotes
// and account metrics at R updates per second. Keys go in through XTEST, repaints are seen through
// XDamage, memory is the PSS of the program and every process under it (the WebKit processes).
//
//   bench/window/run_window_bench.sh [--orders N] [--rate R] [--presses P] [--updates U] [--soak-seconds S]
//
// Prints median / p90 / p99 / max (and, with WINDOW_BENCH_TAIL set, the eight largest values) for: page
// first drawn after start; key press -> the order's first request (its pre-check) and key press -> the
// order request at the fake, idle and while streaming, each beside the bare key path pressed in turn with
// it (key_path.h) and as ratios to it; stream update sent -> window repainted, with the CPU time each
// thread spent per update and the time it waited for a CPU; PSS with the orders shown and over the soak.
//
//   bench/window/run_window_bench.sh --table [--table-seconds S]
//
// measures the cost of streaming by order count: a session each for 100, 1,000 and 10,000 orders at 20
// and 100 updates/s (S seconds of stream each, 20 by default), then a table beside its goals.
//
//   bench/window/run_window_bench.sh --starts N
//
// measures start-up alone: N starts of the program and N of the floor (webkit_floor.cpp, the least a
// WebKitGTK program does to show a page) in turn, each from fork to its page first drawn, and the medians.

#include "../full_orders.h"
#include "bench_figures.h"
#include "bench_screen.h"
#include "fake_dxtrade.h"
#include "fake_stream.h"
#include "key_path.h"
#include "process_stats.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "program_launcher.h"  // the window tests' launcher of the program
#include "x11_support.h"       // the window tests' X helpers

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <csignal>
#include <cctype>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace window_bench;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using window_test::find_window;
using window_test::ignore_x_error;

const char* const kAccount = "default:1001";

// ---- the back end's side --------------------------------------------------------------------------------------

struct Options {
    int orders = 1000;
    int rate = 20;
    int presses = 200;  // per window and phase: a p99 of 200 is the second largest, not the largest
    int updates = 200;
    int soak_seconds = 60;
    bool debug = false;  // the program's diagnostics in its output, shown when a step fails
    std::string program = TALLOMIR_GUI_PROGRAM;
    int starts = 0;  // only the start-up: this many starts of the program and of the floor, in turn
    std::string floor = TALLOMIR_FLOOR_PROGRAM;
    bool table = false;  // the streaming table: 100, 1,000 and 10,000 orders at 20 and 100 updates/s
    int table_seconds = 20;  // of stream per session of the table
};

// The stream: the account synchronisation, then (while `streaming`) quotes of AAPL and account metrics in
// turn, R a second, each with new values so that the window has something to redraw.
class Streamer {
public:
    explicit Streamer(int rate) : period_(std::chrono::microseconds(1'000'000 / std::max(1, rate))) {}

    void script(tallomir::fake::StreamSession& session) {
        session.send_sync("6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f");
        if (!session.send_text(quote(0))) return;  // the Limit Buy key needs a price
        for (long n = 1;; ++n) {
            if (!streaming_) {
                if (!session.pause(20ms)) return;
                continue;
            }
            std::string frame;
            if (n % 2 == 0) {
                frame = quote(n);
            } else {
                frame = tallomir::fake::stream_frame({tallomir::fake::stream_envelope(
                    "ACCOUNT_METRICS", kAccount,
                    {{"allMetrics",
                      {{"equity", 100000.0 + static_cast<double>(n)}, {"availableFunds", 80000.0 + static_cast<double>(n)},
                       {"stockBuyingPower", 320000.0}, {"openPl", 125.5 + static_cast<double>(n % 100)},
                       {"dayClosedPl", -42.25}, {"netLiquidation", 100000.0 + static_cast<double>(n)}}}})});
            }
            const auto sent = Clock::now();
            if (!session.send_text(frame)) return;
            {
                std::lock_guard lock(mutex_);
                sent_.push_back(sent);
            }
            if (!session.pause(std::chrono::duration_cast<std::chrono::milliseconds>(period_))) return;
        }
    }
    static std::string quote(long n) {
        const double price = 190.0 + static_cast<double>(n % 400) * 0.01;
        return tallomir::fake::stream_frame({tallomir::fake::stream_envelope(
            "QUOTE", nullptr,
            json::array({{{"symbol", "AAPL"}, {"bid", price - 0.01}, {"ask", price + 0.01}, {"markPrice", price},
                          {"date", 1765700000000 + n}}}))});
    }
    void set_streaming(bool on) { streaming_ = on; }
    std::vector<Clock::time_point> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    std::chrono::microseconds period_;
    std::atomic<bool> streaming_{false};
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> sent_;
};

tallomir::fake::FakeAccountBook book_with(int orders) {
    auto book = tallomir::fake::FakeAccountBook::sample({kAccount});
    json list = json::array();
    for (int i = 0; i < orders; ++i) list.push_back(tallomir::bench::full_shape_order(kAccount, 20000 + i, 1 + i));
    book.orders[kAccount] = list;
    return book;
}

// From each update's send to the first repaint after it; updates not drawn before the next one was sent
// are counted apart. `sent_after` is the send that followed the last of `sent` (time_point::max() if none).
std::vector<double> redraw_latencies(const std::vector<Clock::time_point>& sent, Clock::time_point sent_after,
                                     const std::vector<Clock::time_point>& damages, std::size_t& not_drawn) {
    std::vector<double> out;
    not_drawn = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto first = std::lower_bound(damages.begin(), damages.end(), sent[i]);
        if (first == damages.end()) {
            ++not_drawn;
            continue;
        }
        if (*first >= (i + 1 < sent.size() ? sent[i + 1] : sent_after)) ++not_drawn;
        out.push_back(ms_between(sent[i], *first));
    }
    return out;
}

// A folder standing for the user's: the configuration (a DXtrade login at `base_url`, in the file as a
// first start finds it) and the program's output.
fs::path program_folder(const std::string& base_url) {
    std::string pattern = (fs::temp_directory_path() / "tallomir-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    const fs::path root = pattern;
    fs::create_directories(root / "tallomir");
    std::ofstream(root / "tallomir" / "config.toml")
        << "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" << base_url
        << "\"\nusername = \"trader\"\npassword = \"secret\"\n";
    return root;
}

// WINDOW_BENCH_SMAPS=<folder>: the smaps of each of the program's processes, as <tag>.<pid>.smaps, to see which
// mapping a PSS figure comes from: "shown" (when that PSS is read), "keys" (after the key series, the bare
// window still up) and "end" (after the soak).
void dump_smaps(pid_t pid, const char* tag) {
    const char* folder = std::getenv("WINDOW_BENCH_SMAPS");
    if (folder == nullptr) return;
    for (pid_t p : process_tree(pid)) {
        std::ifstream in("/proc/" + std::to_string(p) + "/smaps");
        std::ofstream(fs::path(folder) / (std::string(tag) + "." + std::to_string(p) + ".smaps")) << in.rdbuf();
    }
}

// Starts `program` with its data in `root`, as the window tests start it; its output goes to root/output.
pid_t launch(const std::string& program, const fs::path& root, bool debug) {
    return window_test::start_program({program, root, root / "output", root / "output", debug});
}

// "First drawn": the window titled tallomir is mapped and shows the page's own content (text, not a blank
// background), at the time the look that found it began. The window is looked at when it appears and then
// only after each repaint X reports: reading a whole window back keeps the X server busy for several
// milliseconds, which looking in a loop would take from the program being measured. Nothing after a minute
// (with `why`).
struct FirstDrawing {
    Window window;
    Clock::time_point at;
};

std::optional<FirstDrawing> wait_first_drawn(Display* display, XScreen& screen, Clock::time_point started,
                                             std::string& why) {
    std::optional<Window> window;
    while (!(window = find_window(display, DefaultRootWindow(display), "tallomir"))) {
        if (Clock::now() - started > 60s) {
            why = "no window titled tallomir";
            return std::nullopt;
        }
        std::this_thread::sleep_for(2ms);
    }
    screen.watch(*window);
    for (std::size_t looked_at = 0;; looked_at = screen.damages().size()) {
        const auto look = Clock::now();
        if (shows_content(display, *window)) return FirstDrawing{*window, look};
        while (screen.damages().size() == looked_at) {
            if (Clock::now() - started > 60s) {
                why = "the page was never drawn";
                return std::nullopt;
            }
            screen.pump(50ms);
        }
    }
}

void stop(pid_t pid) { window_test::end_program(pid, 5s); }

Display* open_display() {
    XSetErrorHandler(ignore_x_error);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) std::cerr << "no X display: run under xvfb-run (see run_window_bench.sh)\n";
    return display;
}

// Start-up alone: the program and the floor (a bare WebKitGTK window, see webkit_floor.cpp) started in
// turn, each from fork to its page first drawn, with the load average before each start.
int run_starts(const Options& options) {
    Display* display = open_display();
    if (display == nullptr) return 2;
    std::map<std::string, std::vector<double>> figures;
    for (int round = 0; round < options.starts; ++round) {
        for (const auto& [name, program] : {std::pair{"tallomir-gui", options.program}, {"floor", options.floor}}) {
            const std::string load = load_average();
            const fs::path root = program_folder("http://127.0.0.1:9");
            // The last one's window gone first, so that it is not taken for this one's.
            for (const auto end = Clock::now() + 10s;
                 find_window(display, DefaultRootWindow(display), "tallomir") && Clock::now() < end;) {
                std::this_thread::sleep_for(2ms);
            }
            XScreen screen(display);
            const auto started = Clock::now();
            const pid_t pid = launch(program, root, options.debug);
            std::string why;
            const auto drawing = wait_first_drawn(display, screen, started, why);
            const bool drawn = drawing.has_value();
            const double ms = drawn ? ms_between(started, drawing->at) : 0;
            stop(pid);
            if (!drawn) {
                std::cerr << "window bench: " << name << ": " << why << "\n" << std::ifstream(root / "output").rdbuf();
                fs::remove_all(root);
                return 1;
            }
            fs::remove_all(root);
            figures[name].push_back(ms);
            std::printf("  %-14s first drawn %7.1f ms  (load %s)\n", name, ms, load.c_str());
            std::fflush(stdout);
        }
    }
    std::printf("\npage first drawn after start, median of %d, %u cores:\n", options.starts,
                std::thread::hardware_concurrency());
    for (const auto& [name, values] : figures) std::printf("  %-14s %7.1f ms\n", name.c_str(), percentile(values, 0.5));
    XCloseDisplay(display);
    return 0;
}

// What one session measured while streaming, for the table of order counts and rates.
struct SessionFigures {
    int orders = 0;
    int rate = 0;
    double program_cores = 0;           // the program's own process (WebKit's apart): CPU time / wall time
    double program_ms_per_update = 0;   // the same per stream update
    KeyTimes idle_keys;
    KeyTimes streaming_keys;
    std::vector<double> redraws;
    std::size_t not_drawn = 0;
    std::size_t updates = 0;
};

int run(const Options& options, SessionFigures* figures = nullptr) {
    Display* display = open_display();
    if (display == nullptr) return 2;
    XScreen screen(display);

    Streamer streamer(options.rate);  // before the fake, whose sessions use it until the fake goes
    tallomir::fake::FakeDxTradeOptions fake_options;
    fake_options.tls = false;
    fake_options.accounts = {kAccount};
    fake_options.current_account = kAccount;
    tallomir::fake::FakeDxTrade fake(fake_options);
    const auto book = book_with(options.orders);
    fake.set_instruments(book.instruments);
    tallomir::fake::FakeStream stream(fake, book);
    stream.set_default_script([&](tallomir::fake::StreamSession& session) { streamer.script(session); });

    const fs::path root = program_folder(fake.base_url());
    const auto started = Clock::now();
    const pid_t pid = launch(options.program, root, options.debug);
    auto fail = [&](const std::string& why) {
        std::cerr << "window bench: " << why << "\n";
        std::ifstream output(root / "output");
        std::cerr << output.rdbuf() << "\n";
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        fs::remove_all(root);
        return 1;
    };

    std::string why;
    const auto drawing = wait_first_drawn(display, screen, started, why);
    if (!drawing) return fail(why);
    const double first_drawn = ms_between(started, drawing->at);
    const std::optional<Window> window = drawing->window;

    // Connect with `c`; the first key may only close the overview shown at start.
    screen.focus_pointer();
    for (int attempt = 0; fake.requests_to("/api/auth/login").empty(); ++attempt) {
        if (attempt == 30) return fail("no login after typing c");
        screen.key(XK_c);
        screen.pump_for(1000ms);
    }
    if (!stream.wait_for_connections(1, 30s)) return fail("the stream never connected");
    // Connected once the program asks for the order history (after the stream's synchronisation, whose
    // last phase waits out a read on a quiet stream). On a machine shared with heavy work, 10,000 orders
    // take minutes to synchronise.
    for (const auto end = Clock::now() + 300s; fake.requests_to("/api/orders/historyToOrders").empty();) {
        if (Clock::now() > end) return fail("no order history asked for: the connect did not finish");
        screen.pump(20ms);
    }
    screen.settle(1500ms, 60s);  // the orders drawn

    // The symbol for the Limit Buy key: `b` puts the cursor in the symbol box, Enter looks it up, a click
    // outside gives the keys back to the hotkeys.
    // On a busy machine the page may not take `b` yet: the symbol is typed again (Ctrl+A replaces what an
    // earlier attempt typed) until one Limit Buy (Shift+1) reaches the fake, which proves the path before
    // anything is measured.
    PssSample pss_shown;
    for (int attempt = 0;; ++attempt) {
        if (attempt == 10) {
            save_ppm(display, *window, "window_bench_failed.ppm");
            return fail("Shift+1 sent no order: symbol or quote missing? (window_bench_failed.ppm shows the window)");
        }
        screen.click_bottom();
        screen.pump_for(300ms);
        screen.key(XK_b);
        screen.pump_for(300ms);
        screen.key(XK_a, false, true);
        for (KeySym key : {XK_a, XK_a, XK_p, XK_l}) screen.key(key, true);
        screen.key(XK_Return);
        screen.pump_for(800ms);
        screen.click_bottom();
        screen.settle(500ms, 10s);
        if (attempt == 0) {
            pss_shown = pss_sample(pid);
            dump_smaps(pid, "shown");
        }
        screen.key(XK_1, true);
        const auto end = Clock::now() + 5s;
        while (fake.requests_to("/api/orders/single").empty() && Clock::now() < end) screen.pump(20ms);
        if (!fake.requests_to("/api/orders/single").empty()) break;
    }
    screen.settle(300ms, 10s);

    std::optional<BareKeyPath> bare;
    try {
        bare.emplace(display, screen, options.floor, fake);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    const auto press_series = [&] { return press_in_turn(screen, fake, *window, bare->window(), options.presses); };

    const KeyTimes idle_keys = press_series();

    // Stream alone: what each update costs to reach the screen.
    streamer.set_streaming(true);
    std::printf("  stream alone from now for %d updates (load %s)\n", options.updates, load_average().c_str());
    std::fflush(stdout);
    screen.pump_for(1000ms);
    const std::size_t sent_before = streamer.sent().size();
    const std::size_t damage_before = screen.damages().size();
    const CpuTimes cpu_before = cpu_times(pid);
    const auto stream_began = Clock::now();
    screen.pump_for(std::chrono::milliseconds(1000L * options.updates / std::max(1, options.rate)));
    const CpuTimes cpu_after = cpu_times(pid);
    const double stream_wall_ms = ms_between(stream_began, Clock::now());
    const std::size_t sent_end = streamer.sent().size();
    // The last update of the window is judged as every other one: by the repaints after the window, against
    // the send of the next (it had been counted as never drawn when its repaint fell just past the window).
    screen.pump_for(std::chrono::milliseconds(2000L / std::max(1, options.rate)) + 100ms);
    const auto all_sent = streamer.sent();
    std::vector<Clock::time_point> sent(all_sent.begin() + static_cast<long>(sent_before),
                                        all_sent.begin() + static_cast<long>(sent_end));
    const Clock::time_point sent_after = all_sent.size() > sent_end ? all_sent[sent_end] : Clock::time_point::max();
    std::vector<Clock::time_point> damages(screen.damages().begin() + static_cast<long>(damage_before),
                                           screen.damages().end());
    const std::vector<XRectangle> stream_areas(screen.areas().begin() + static_cast<long>(damage_before),
                                               screen.areas().end());
    std::size_t not_drawn = 0;
    const auto redraws = redraw_latencies(sent, sent_after, damages, not_drawn);
    // Keys while the stream runs.
    const std::size_t sent_before_keys = streamer.sent().size();
    const std::size_t damage_before_keys = screen.damages().size();
    const KeyTimes streaming_keys = press_series();

    // WINDOW_BENCH_TRACE=<file>: in microseconds of the monotonic clock (the one GLib's
    // g_get_monotonic_time reads), to line up with timestamps taken inside the program: each update's send
    // and each repaint of the stream alone, then of the keys while streaming with each press and each
    // arrival of a pre-check and an order, then the presses and arrivals of the keys pressed before the stream; each with the bare key path's.
    if (const char* path = std::getenv("WINDOW_BENCH_TRACE")) {
        std::ofstream out(path);
        const auto us = [](Clock::time_point t) {
            return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
        };
        const auto write_all = [&](const auto& times, std::size_t from, const char* what) {
            for (std::size_t i = from; i < times.size(); ++i) out << us(times[i]) << ' ' << what << '\n';
        };
        write_all(sent, 0, "sent");
        write_all(damages, 0, "damage");
        out << "keys\n";
        write_all(streamer.sent(), sent_before_keys, "sent");
        write_all(screen.damages(), damage_before_keys, "damage");
        write_all(streaming_keys.presses, 0, "press");
        write_all(streaming_keys.pre_check_arrivals, 0, "pre-check");
        write_all(streaming_keys.order_arrivals, 0, "order");
        write_all(streaming_keys.bare_presses, 0, "bare-press");
        write_all(streaming_keys.bare_arrivals, 0, "bare");
        out << "idle keys\n";
        write_all(idle_keys.presses, 0, "press");
        write_all(idle_keys.pre_check_arrivals, 0, "pre-check");
        write_all(idle_keys.order_arrivals, 0, "order");
        write_all(idle_keys.bare_presses, 0, "bare-press");
        write_all(idle_keys.bare_arrivals, 0, "bare");
    }

    dump_smaps(pid, "keys");
    // Soak: PSS each second while the stream runs. The bare window goes first: its WebKit processes map the
    // same libraries, whose pages PSS would split with them, so the soak would read lower than the program
    // alone (as it is when "shown" is read).
    bare.reset();
    std::vector<PssSample> pss;
    const auto soak_start = Clock::now();
    const auto soak_end = soak_start + std::chrono::seconds(options.soak_seconds);
    while (Clock::now() < soak_end) {
        screen.pump_for(1000ms);
        pss.push_back(pss_sample(pid));
        if (pss.size() % 10 == 0) {
            std::printf("  soak %4zu s  PSS %s\n", pss.size(), describe(pss.back()).c_str());
            std::fflush(stdout);
        }
    }
    streamer.set_streaming(false);

    std::printf("\ntallomir-gui window bench: %d orders, %d updates/s, %u cores\n", options.orders, options.rate,
                std::thread::hardware_concurrency());
    std::printf("%-44s %8.1f ms\n", "page first drawn after start", first_drawn);
    print_key_times("idle", idle_keys);
    print_key_times("streaming", streaming_keys);
    print_figures("stream update -> window repainted", redraws);
    std::printf("  %zu of %zu updates were not drawn before the next one was sent\n", not_drawn, sent.size());
    print_cpu_per_update(cpu_before, cpu_after, sent.size());
    print_areas(stream_areas);
    dump_smaps(pid, "end");
    std::printf("%-44s %s\n", "PSS with the orders shown", describe(pss_shown).c_str());
    std::printf("%-44s %s\n", "USS with the orders shown", describe(pss_shown.uss_by_process).c_str());
    std::printf("%-44s %s\n", "  of the PSS anonymous (heaps)", describe(pss_shown.anon_by_process).c_str());
    if (!pss.empty()) {
        // The second minute against the last one (for a short soak: the second and the last tenth).
        const std::size_t span = pss.size() >= 180 ? 60 : std::max<std::size_t>(1, pss.size() / 10);
        const std::size_t from = std::min(span, pss.size() - span);
        auto mean = [&](std::size_t begin, const std::string& name) {
            double sum = 0;
            for (std::size_t i = begin; i < begin + span; ++i) {
                sum += name.empty() ? pss[i].total : pss[i].by_process[name];
            }
            return sum / static_cast<double>(span);
        };
        std::set<std::string> names;
        for (const auto& sample : pss) {
            for (const auto& entry : sample.by_process) names.insert(entry.first);
        }
        std::printf("PSS while streaming, mean of s %zu-%zu -> last %zu s of %zu s:\n", from, from + span, span,
                    pss.size());
        for (const auto& name : names) {
            std::printf("  %-42s %8.1f MB -> %8.1f MB\n", name.c_str(), mean(from, name), mean(pss.size() - span, name));
        }
        // The trend over the whole soak: the least-squares slope of the total, per minute.
        double sum_t = 0, sum_y = 0, sum_tt = 0, sum_ty = 0;
        for (std::size_t i = 0; i < pss.size(); ++i) {
            const double t = static_cast<double>(i) / 60.0, y = pss[i].total;
            sum_t += t, sum_y += y, sum_tt += t * t, sum_ty += t * y;
        }
        const double n = static_cast<double>(pss.size());
        const double slope = n > 1 ? (n * sum_ty - sum_t * sum_y) / std::max(1e-9, n * sum_tt - sum_t * sum_t) : 0;
        std::printf("  whole program at the soak's start, middle and end: %s | %s | %s; trend %+.2f MB/min\n",
                    describe(pss.front()).c_str(), describe(pss[pss.size() / 2]).c_str(), describe(pss.back()).c_str(),
                    slope);
        std::printf("  anonymous at the soak's end: %s\n", describe(pss.back().anon_by_process).c_str());
        const double first = mean(from, ""), last = mean(pss.size() - span, "");
        double peak = 0;
        for (const auto& sample : pss) peak = std::max(peak, sample.total);
        std::printf("  %-42s %8.1f MB -> %8.1f MB (%+.1f %%, max %.1f)\n", "whole program", first, last,
                    100.0 * (last - first) / first, peak);
    }

    if (figures != nullptr) {
        const std::string program = fs::path(options.program).filename().string().substr(0, 15);
        const double program_ms = process_cpu_ms(cpu_after, program) - process_cpu_ms(cpu_before, program);
        *figures = SessionFigures{options.orders, options.rate, program_ms / stream_wall_ms,
                                  program_ms / static_cast<double>(std::max<std::size_t>(1, sent.size())),
                                  idle_keys, streaming_keys, redraws, not_drawn, sent.size()};
    }

    stop(pid);
    XCloseDisplay(display);
    fs::remove_all(root);
    return 0;
}

// The cost of streaming by order count and rate: a session for each of 100, 1,000 and 10,000 orders at 20
// and 100 updates/s, then one table with the goals: the program's CPU per update flat in the order count
// (10,000 within 1.5x of 100), key -> order p99 <= 20 ms at 10,000 x 100/s, and at 20/s every update drawn
// before the next one arrives.
int run_table(const Options& options) {
    std::vector<SessionFigures> rows;
    for (const int orders : {100, 1000, 10000}) {
        for (const int rate : {20, 100}) {
            Options session = options;
            session.orders = orders;
            session.rate = rate;
            session.soak_seconds = 0;
            session.updates = rate * options.table_seconds;
            const std::string load = load_average();
            SessionFigures figures;
            std::printf("--- %d orders, %d updates/s (load %s)\n", orders, rate, load.c_str());
            std::fflush(stdout);
            if (const int failed = run(session, &figures)) return failed;
            rows.push_back(figures);
        }
    }
    std::printf("\nstreaming cost by order count, %u cores (load at the end %s):\n", std::thread::hardware_concurrency(),
                load_average().c_str());
    std::printf("%-16s %-26s %-24s %-20s %s\n", "orders x upd/s", "program CPU (cores, ms/upd)",
                "key->order median / p99", "upd->repaint p99", "drawn after the next arrived");
    for (const auto& row : rows) {
        const std::string size = std::to_string(row.orders) + " x " + std::to_string(row.rate);
        const auto& keys = row.streaming_keys.order;
        std::printf("%-16s %5.2f cores %6.2f ms      %6.1f / %6.1f ms         %6.1f ms          %zu of %zu\n",
                    size.c_str(), row.program_cores, row.program_ms_per_update, percentile(keys, 0.5),
                    percentile(keys, 0.99), percentile(row.redraws, 0.99), row.not_drawn, row.updates);
    }
    std::printf("\nkey -> request at the fake, median / p99 ms (x the bare key path pressed in turn with it):\n");
    std::printf("%-16s %-10s %-16s %-32s %-32s %s\n", "orders x upd/s", "keys", "load", "first request (pre-check)",
                "order", "bare key path");
    for (const auto& row : rows) {
        const std::string size = std::to_string(row.orders) + " x " + std::to_string(row.rate);
        for (const auto& [phase, keys] : {std::pair{"idle", &row.idle_keys}, {"streaming", &row.streaming_keys}}) {
            const auto cell = [&](const std::vector<double>& program) {
                char text[64];
                std::snprintf(text, sizeof text, "%5.1f (%.2fx) / %5.1f (%.2fx)", percentile(program, 0.5),
                              ratio_to_bare(program, keys->bare, 0.5), percentile(program, 0.99),
                              ratio_to_bare(program, keys->bare, 0.99));
                return std::string(text);
            };
            std::printf("%-16s %-10s %-16s %-32s %-32s %5.1f / %5.1f  (n=%zu)\n", size.c_str(), phase,
                        keys->load.c_str(), cell(keys->first_request).c_str(), cell(keys->order).c_str(),
                        percentile(keys->bare, 0.5), percentile(keys->bare, 0.99), keys->order.size());
        }
    }
    std::printf("goals:\n");
    for (const int rate : {20, 100}) {
        const auto at = [&](int orders) {
            return *std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.orders == orders && r.rate == rate; });
        };
        const double ratio = at(10000).program_ms_per_update / std::max(1e-9, at(100).program_ms_per_update);
        std::printf("  CPU per update, 10,000 / 100 orders at %3d/s: %.2fx (goal <= 1.5x)\n", rate, ratio);
    }
    const auto& heavy = rows.back();
    const auto& heavy_keys = heavy.streaming_keys;
    std::printf("  key -> order p99 at 10,000 x 100/s: %.1f ms (goal <= 20 ms)\n", percentile(heavy_keys.order, 0.99));
    for (const auto& row : rows) {
        const auto& keys = row.streaming_keys;
        std::printf("  key -> order against the bare key path at %5d x %3d/s, streaming: median %.2fx (goal <= 1.25x), "
                    "p99 %.2fx (goal <= 1.5x)\n",
                    row.orders, row.rate, ratio_to_bare(keys.order, keys.bare, 0.5),
                    ratio_to_bare(keys.order, keys.bare, 0.99));
    }
    for (const auto& row : rows) {
        if (row.rate == 20) {
            std::printf("  drawn after the next arrived at %5d x 20/s: %zu (goal 0)\n", row.orders, row.not_drawn);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto number = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        if (arg == "--orders") options.orders = number();
        else if (arg == "--rate") options.rate = number();
        else if (arg == "--presses") options.presses = number();
        else if (arg == "--updates") options.updates = number();
        else if (arg == "--soak-seconds") options.soak_seconds = number();
        else if (arg == "--program" && i + 1 < argc) options.program = argv[++i];
        else if (arg == "--debug") options.debug = true;
        else if (arg == "--starts") options.starts = number();
        else if (arg == "--table") options.table = true;
        else if (arg == "--table-seconds") options.table_seconds = number();
        else if (arg == "--floor" && i + 1 < argc) options.floor = argv[++i];
        else {
            std::cerr << "usage: window_bench [--orders N] [--rate R] [--presses P] [--updates U] [--soak-seconds S]"
                         " [--program PATH] [--debug] [--starts N [--floor PATH]] [--table [--table-seconds S]]\n";
            return arg == "--help" ? 0 : 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    if (options.table) return run_table(options);
    return options.starts > 0 ? run_starts(options) : run(options);
}
