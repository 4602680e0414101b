// The page's repaints reach the window as WebKit hands them over, not when GTK's frame clock next allows a
// frame: a change that comes right after another one is drawn at once, outside GTK's frames.
#include "tallomir_context.h"
#include "shell/main_thread.h"
#include "window_test_support.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

namespace tallomir {
namespace {

const char* kColourPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>colours</title>
<style>html, body { margin: 0; height: 100%; background: rgb(0, 0, 0); }</style>
<script src="colours.js"></script></head><body></body></html>)";

const char* kColourJs = R"JS(
(async () => {
  await window.__TALLOMIR__.listen('state-update', () => {});
  await window.__TALLOMIR__.invoke('ready');
})();
)JS";

struct Colour {
    int r, g, b;
};

// What the window shows in its middle, read back from the X server.
std::optional<Colour> middle_pixel(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk == nullptr) return std::nullopt;
    GdkPixbuf* pixel =
        gdk_pixbuf_get_from_window(gdk, gdk_window_get_width(gdk) / 2, gdk_window_get_height(gdk) / 2, 1, 1);
    if (pixel == nullptr) return std::nullopt;
    const guchar* rgb = gdk_pixbuf_get_pixels(pixel);
    Colour colour{rgb[0], rgb[1], rgb[2]};
    g_object_unref(pixel);
    return colour;
}

// Every draw of the view, and whether GTK's frame clock was drawing a frame then.
struct DrawLog {
    bool in_frame = false;
    std::size_t draws = 0;
    std::size_t draws_outside_frames = 0;

    void watch(GtkWidget* window, GtkWidget* view) {
        GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
        g_signal_connect(clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, DrawLog* log) { log->in_frame = true; }),
                         this);
        g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, DrawLog* log) { log->in_frame = false; }),
                         this);
        g_signal_connect(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, DrawLog* log) -> gboolean {
                             ++log->draws;
                             if (!log->in_frame) ++log->draws_outside_frames;
                             return FALSE;
                         }),
                         this);
    }
};

struct Step {
    Colour colour;
    bool shown = false;
    std::size_t draws_outside_frames = 0;  // between the change and the window showing it
};

class ColourChanges {
public:
    ColourChanges(shell::AppHandle app, std::vector<Step>& steps) : app_(std::move(app)), steps_(steps) {}

    void start() {
        auto window = test::webview_window(app_, "main");
        log_.watch(window->gtk_window(), GTK_WIDGET(window->web_view()));
        next();
    }

private:
    // Each change goes to the page as soon as the window shows the one before: right after its frame.
    void next() {
        if (index_ == steps_.size()) {
            app_.close_window("main");
            return;
        }
        const Colour c = steps_[index_].colour;
        outside_before_ = log_.draws_outside_frames;
        auto window = test::webview_window(app_, "main");
        test::run_in_page(*window,
                          "document.body.style.background = 'rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) +
                              "," + std::to_string(c.b) + ")'; return true;",
                          [](bool, std::string) {});
        poll();
    }

    void poll() {
        test::after(2, [this] {
            auto window = test::webview_window(app_, "main");
            const auto shown = middle_pixel(window->gtk_window());
            Step& step = steps_[index_];
            if (shown && shown->r == step.colour.r && shown->g == step.colour.g && shown->b == step.colour.b) {
                step.shown = true;
                step.draws_outside_frames = log_.draws_outside_frames - outside_before_;
                ++index_;
                next();
            } else {
                poll();
            }
        });
    }

    shell::AppHandle app_;
    std::vector<Step>& steps_;
    DrawLog log_;
    std::size_t index_ = 0;
    std::size_t outside_before_ = 0;
};

TEST(RepaintWindow, APageChangeRightAfterAnotherIsDrawnAsItComesNotInTheNextFrame) {
    test::TestPage page({{"/index.html", kColourPage}, {"/colours.js", kColourJs}});
    shell::AppContext context = build_app_context();
    context.assets = page.assets();
    std::vector<Step> steps = {{{200, 30, 30}}, {{30, 200, 30}}, {{30, 30, 200}}, {{230, 230, 30}}};
    std::optional<ColourChanges> changes;

    shell::AppBuilder builder;
    builder.invoke_handler([&](shell::InvokeMessage&& message) {
        if (message.command != "ready") return false;
        message.reply.resolve("null");
        shell::post_to_main([&, app = message.app] {
            changes.emplace(app, steps);
            changes->start();
        });
        return true;
    });
    shell::Application app = builder.build(std::move(context));
    ASSERT_TRUE(test::run_with_deadline(app, 120)) << "the colours were not all shown";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_TRUE(steps[i].shown) << "change " << i + 1;
        EXPECT_GE(steps[i].draws_outside_frames, 1u) << "change " << i + 1 << " waited for a frame of GTK's";
    }
}

}  // namespace
}  // namespace tallomir
