#include "shell/application.h"

#include "shell/webview_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>

#include <utility>
#include <vector>

namespace tallomir::shell {

namespace {

// One local page and no navigation: WebKit keeps no back-forward pages and no dead resources for it.
// A page that has drawn a thousand orders leaves much memory free but held in its process's allocator;
// once above the lower threshold WebKit's web process gives such memory back and trims its caches, so the
// program stays near what the page really holds. The limit only scales the thresholds: no process is ended
// for its size. A platform tuning: what was measured of when WebKit acts, its bench and when it can go are in
// gui/src/platform_tunings.md.
WebKitWebContext* new_web_context() {
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(memory, 1000);            // MB
    webkit_memory_pressure_settings_set_conservative_threshold(memory, 0.08);  // 80 MB: trims free memory
    webkit_memory_pressure_settings_set_strict_threshold(memory, 0.9);         // 900 MB: also drops caches
    webkit_memory_pressure_settings_set_poll_interval(memory, 10);             // seconds
    auto* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

// A logout, `kill` or Ctrl+C in the terminal ends the program as closing its last window does: the caller's
// shut-down then disconnects and writes the order log's queued rows. A second signal ends it at once.
class QuitOnTerminationSignals {
public:
    QuitOnTerminationSignals() {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sources_.push_back(g_unix_signal_add(signal, quit, &sources_));
    }
    ~QuitOnTerminationSignals() {
        for (const guint source : sources_) {
            if (source != 0) g_source_remove(source);
        }
    }
    QuitOnTerminationSignals(const QuitOnTerminationSignals&) = delete;
    QuitOnTerminationSignals& operator=(const QuitOnTerminationSignals&) = delete;

private:
    static gboolean quit(gpointer sources) {
        // Every handler goes now, so that the next signal has its default effect.
        for (guint& source : *static_cast<std::vector<guint>*>(sources)) {
            if (source != g_source_get_id(g_main_current_source())) g_source_remove(source);
            source = 0;
        }
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }

    std::vector<guint> sources_;
};

}  // namespace

AppBuilder& AppBuilder::setup(SetupStep step) {
    setup_ = std::move(step);
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

Application AppBuilder::build(AppContext context) {
    if (!gtk_init_check(nullptr, nullptr)) throw ShellError("cannot open the display (is DISPLAY set?)");
    auto core = std::make_shared<AppCore>();
    core->set_handler(std::move(handler_));
    return Application(std::make_shared<AppContext>(std::move(context)), std::move(core), std::move(setup_));
}

Application::Application(std::shared_ptr<AppContext> context, std::shared_ptr<AppCore> core, SetupStep setup)
    : context_(std::move(context)), core_(std::move(core)), setup_(std::move(setup)) {}

void Application::run() {
    static bool named = false;  // GLib wants the names set once per process
    if (!std::exchange(named, true)) {
        g_set_prgname(context_->identity.identifier.c_str());
        g_set_application_name(context_->identity.product_name.c_str());
    }

    // Kept for the process's life: the scheme handler refers to the context.
    static std::vector<std::shared_ptr<AppContext>> contexts_in_use;
    contexts_in_use.push_back(context_);

    WebKitWebContext* web_context = new_web_context();
    webkit_web_context_set_sandbox_enabled(web_context, TRUE);  // before the first page loads
    WebViewWindow::register_scheme(web_context, *context_);

    // The setup step runs before any window exists, so no command can arrive before it.
    if (setup_) setup_(AppHandle(core_));

    std::vector<std::shared_ptr<WebViewWindow>> windows;
    std::size_t open_windows = 0;
    for (const WindowConfig& config : context_->windows) {
        ++open_windows;
        windows.push_back(WebViewWindow::open(web_context, *context_, config, core_, [&open_windows] {
            if (--open_windows == 0) gtk_main_quit();
        }));
    }
    if (open_windows > 0) {
        QuitOnTerminationSignals signals;
        gtk_main();
    }
    windows.clear();
    g_object_unref(web_context);
}

}  // namespace tallomir::shell
