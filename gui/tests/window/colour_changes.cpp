/*
 * Runs a web view application whose page, once it reports ready, has its background turned through
 * a list of colours. For each colour, ColourChanges sets the body background by script, then polls
 * the window's middle pixel until it reads back that colour. It then passes control to the watch's
 * `shown` callback, or goes straight on. After the last colour it closes the main window and
 * records that all were shown.
 */
#include "colour_changes.h"

#include "tallomir_context.h"
#include "shell/main_thread.h"
#include "window_test_support.h"

#include <gtk/gtk.h>

#include <string>
#include <utility>

namespace tallomir::test {

namespace {

// The page starts black and loads the script below.
const char* kColourPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>colours</title>
<style>html, body { margin: 0; height: 100%; background: rgb(0, 0, 0); }</style>
<script src="colours.js"></script></head><body></body></html>)";

// The script's `ready` invoke is what starts the colour changes.
const char* kColourJs = R"JS(
(async () => {
  await window.__TALLOMIR__.listen('state-update', () => {});
  await window.__TALLOMIR__.invoke('ready');
})();
)JS";

// Holds `colours` and `watch` by reference: run_colour_changes keeps both alive for the whole run.
class ColourChanges {
public:
    ColourChanges(shell::AppHandle app, const std::vector<Colour>& colours, ColourWatch& watch)
        : app_(std::move(app)), colours_(colours), watch_(watch) {}

    void next() {
        if (index_ == colours_.size()) {
            all_shown_ = true;
            app_.close_window("main");
            return;
        }
        const Colour c = colours_[index_];
        auto window = webview_window(app_, "main");
        if (watch_.changing) watch_.changing(*window, index_);
        run_in_page(*window,
                    "document.body.style.background = 'rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
                        std::to_string(c.b) + ")'; return true;",
                    [](bool, std::string) {});
        poll();
    }

    bool all_shown() const { return all_shown_; }

private:
    void poll() {
        after(2, [this] {
            auto window = webview_window(app_, "main");
            // A nullopt read never equals a colour, so polling goes on until a pixel can be read.
            // Polling has no limit of its own; only the run's deadline bounds it.
            if (middle_pixel(window->gtk_window()) != colours_[index_]) {
                poll();
                return;
            }
            // The index moves on before `shown` runs, so the `next` it is given sets the following
            // colour.
            const std::size_t shown = index_++;
            if (watch_.shown) {
                watch_.shown(*window, shown, [this] { next(); });
            } else {
                next();
            }
        });
    }

    shell::AppHandle app_;
    const std::vector<Colour>& colours_;
    ColourWatch& watch_;
    std::size_t index_ = 0;
    bool all_shown_ = false;
};

}  // namespace

std::optional<Colour> middle_pixel(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk == nullptr) return std::nullopt;
    // Copies a single pixel from the window's centre; nullopt means the window has no GdkWindow
    // yet or the read failed.
    GdkPixbuf* pixel =
        gdk_pixbuf_get_from_window(gdk, gdk_window_get_width(gdk) / 2, gdk_window_get_height(gdk) / 2, 1, 1);
    if (pixel == nullptr) return std::nullopt;
    const guchar* rgb = gdk_pixbuf_get_pixels(pixel);
    Colour colour{rgb[0], rgb[1], rgb[2]};
    g_object_unref(pixel);
    return colour;
}

bool run_colour_changes(const std::vector<Colour>& colours, ColourWatch watch, int deadline_s) {
    TestPage page({{"/index.html", kColourPage}, {"/colours.js", kColourJs}});
    shell::AppContext context = build_app_context();
    context.assets = page.assets();
    // Optional because ColourChanges needs the app handle, which only arrives with the `ready`
    // message.
    std::optional<ColourChanges> changes;

    shell::AppBuilder builder;
    builder.invoke_handler([&](shell::InvokeMessage&& message) {
        if (message.command != "ready") return false;
        message.reply.resolve("null");
        shell::post_to_main([&, app = message.app] {
            changes.emplace(app, colours, watch);
            changes->next();
        });
        return true;
    });
    shell::Application app = builder.build(std::move(context));
    // True only if the run ended within the deadline, `ready` arrived, and every colour was shown.
    return run_with_deadline(app, deadline_s) && changes && changes->all_shown();
}

}  // namespace tallomir::test
