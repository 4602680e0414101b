// The floor for the window bench's start-up figure: the least a WebKitGTK program can do to show a page.
// One GTK 3 window titled like ours, one web view in WebKit's sandbox, the same acceleration policy and
// process environment as tallomir-gui, and a page of a few lines of text given inline. Whatever the real
// program takes beyond this, from fork to the page's first drawing, is its own.
//
//   window_bench --starts N   runs it and tallomir-gui in turn.

#include "shell/graphics_policy.h"
#include "shell/process_environment.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// Text in two colours on a coloured bar: enough colours (anti-aliased glyphs) for the bench to call it drawn,
// as it does for the toolbar of the real page.
constexpr const char* kPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
body { margin: 0; font: 13px sans-serif; background: #1e1f24; color: #d8dae0; }
#bar { padding: 6px 10px; background: #2a2c33; }
b { color: #7fb0ff; }
</style></head>
<body><div id="bar"><b>tallomir</b> Connect Disconnected</div><p>Equity -- Buying Power -- Open P&amp;L --</p></body>
</html>)";

gboolean quit_on_delete(GtkWidget*, GdkEvent*, gpointer) {
    gtk_main_quit();
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    tallomir::shell::prepare_process_environment();
    gtk_init(&argc, &argv);

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_sandbox_enabled(context, TRUE);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "tallomir");
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 680);
    g_signal_connect(window, "delete-event", G_CALLBACK(quit_on_delete), nullptr);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    tallomir::shell::choose_acceleration_policy(webkit_web_view_get_settings(view));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_html(view, kPage, "about:blank");

    gtk_main();
    g_object_unref(context);
    return 0;
}
