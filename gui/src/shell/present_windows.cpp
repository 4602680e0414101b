#include "shell/present_windows.h"

#include <gtk/gtk.h>

namespace tallomir::shell {

void present_windows() {
    GList* windows = gtk_window_list_toplevels();  // the windows are not referenced: no unref below
    for (GList* item = windows; item != nullptr; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL) continue;  // menus, tooltips
        if (!gtk_widget_get_visible(GTK_WIDGET(window))) continue;
        gtk_window_present(window);
    }
    g_list_free(windows);
}

}  // namespace tallomir::shell
