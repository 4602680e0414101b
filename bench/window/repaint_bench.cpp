// When the window shows a page change that comes right after another: the program's window with its own
// draws of the page's repaints (shell/frame_pacing.h, RepaintBypass), then the same window with GTK's frames
// alone. Each change goes to the page as soon as the window shows the one before, right after the drawing
// that showed it, where GTK 3 starts its next frame no sooner than a refresh interval after the last. Run
// under a private X server:
//
//   cmake --build build --target repaint_bench
//   xvfb-run -a -s "-screen 0 1400x900x24" build/bench/window/repaint_bench [--changes N]
//
// Prints, for each: change -> shown (median / p90 / p99 / max), the changes drawn outside GTK's frames, and
// for the window's own draws the changes it asked a draw for as the page's repaint came. Figures only: how
// soon GTK's frame comes is the machine's (its load, its GPU), which is why the window test checks the
// window's decision and not these times.

#include "bench_figures.h"
#include "colour_changes.h"  // the window tests' page changes
#include "shell/frame_pacing.h"
#include "shell/process_environment.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using tallomir::shell::WebViewWindow;

// Every draw of the view, and whether GTK's frame clock was drawing a frame then.
struct DrawLog {
    bool in_frame = false;
    std::size_t draws_outside_frames = 0;

    void watch(GtkWidget* window, GtkWidget* view) {
        GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
        g_signal_connect(clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, DrawLog* log) { log->in_frame = true; }),
                         this);
        g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, DrawLog* log) { log->in_frame = false; }),
                         this);
        g_signal_connect(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, DrawLog* log) -> gboolean {
                             if (!log->in_frame) ++log->draws_outside_frames;
                             return FALSE;
                         }),
                         this);
    }
};

struct Phase {
    const char* name;
    std::vector<double> shown_ms;
    std::size_t outside_frames = 0;  // changes drawn at least once outside GTK's frames
    std::size_t asked = 0;           // changes the window asked a draw for as the page's repaint came
};

}  // namespace

int main(int argc, char** argv) {
    int changes = 200;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--changes" && i + 1 < argc) {
            changes = std::max(1, std::atoi(argv[++i]));
        } else {
            std::cerr << "usage: repaint_bench [--changes N]\n";
            return arg == "--help" ? 0 : 2;
        }
    }
    // As the window tests start it: no accessibility bus under a private X server.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    tallomir::shell::prepare_process_environment();

    std::vector<tallomir::test::Colour> colours;
    for (int i = 0; i < 2 * changes; ++i) {
        colours.push_back(i % 2 == 0 ? tallomir::test::Colour{200, 30, 30} : tallomir::test::Colour{30, 30, 200});
    }
    Phase phases[] = {{"the window's own draws", {}, 0, 0}, {"GTK's frames alone", {}, 0, 0}};
    DrawLog log;
    bool watching = false;
    unsigned refresh_ms = 0;
    Clock::time_point changed;
    std::size_t outside_before = 0;
    std::size_t asked_before = 0;

    tallomir::test::ColourWatch watch;
    watch.changing = [&](WebViewWindow& window, std::size_t index) {
        if (!watching) {
            log.watch(window.gtk_window(), GTK_WIDGET(window.web_view()));
            refresh_ms = tallomir::shell::refresh_interval_ms(GTK_WIDGET(window.web_view()));
            watching = true;
        }
        // Halfway, GTK's frames alone: the window's handler of invalid parts goes, so nothing reaches its own
        // draws (they come back when the window closes).
        if (index == static_cast<std::size_t>(changes)) {
            gdk_window_set_invalidate_handler(gtk_widget_get_window(window.gtk_window()), nullptr);
        }
        outside_before = log.draws_outside_frames;
        asked_before = window.pacing().repaints().draws_asked();
        changed = Clock::now();
    };
    watch.shown = [&](WebViewWindow& window, std::size_t index, std::function<void()> next) {
        Phase& phase = phases[index < static_cast<std::size_t>(changes) ? 0 : 1];
        phase.shown_ms.push_back(window_bench::ms_between(changed, Clock::now()));
        if (log.draws_outside_frames > outside_before) ++phase.outside_frames;
        if (window.pacing().repaints().draws_asked() > asked_before) ++phase.asked;
        next();
    };
    if (!tallomir::test::run_colour_changes(colours, watch, 60 + changes)) {
        std::cerr << "repaint bench: the colours were not all shown\n";
        return 1;
    }

    std::printf("\npage change right after another -> shown, %d changes each, refresh interval %u ms, %u cores "
                "(load %s):\n",
                changes, refresh_ms, std::thread::hardware_concurrency(), window_bench::load_average().c_str());
    for (const Phase& phase : phases) {
        window_bench::print_figures(std::string("  ") + phase.name, phase.shown_ms);
        std::printf("    drawn outside GTK's frames: %zu of %zu; the window asked its own draw as the repaint came: "
                    "%zu of %zu\n",
                    phase.outside_frames, phase.shown_ms.size(), phase.asked, phase.shown_ms.size());
    }
    return 0;
}
