// The floors of the window bench: the least a WebKitGTK program can do to show a page, and to turn a key
// into bytes at the back end.
//
// One GTK 3 window, one web view in WebKit's sandbox, the same acceleration policy and process environment
// as tallomir-gui, and a page of a few lines of text given inline. Whatever the real program takes beyond
// this, from fork to the page's first drawing, is its own (window_bench --starts runs the two in turn).
//
// With WEBKIT_FLOOR_KEY_PORT set, the window is the bare key path instead: the page's key handler calls a
// native handler through the script message with reply that tallomir-gui's page uses, and the handler writes
// about 700 bytes (an HTTP request as large as an order's) to a fresh connection to that port on 127.0.0.1.
// Whatever the real program takes beyond this, from the key to its order at the back end, is its own.

#include "shell/graphics_policy.h"
#include "shell/process_environment.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <string>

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

// The key path's page: Shift+1 (the bench's Limit Buy) posts a call shaped as the program's page posts it.
constexpr const char* kKeyPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
body { margin: 0; font: 13px sans-serif; background: #1e1f24; color: #d8dae0; }
</style></head>
<body><p id="status">bare key path</p><script>
const status = document.getElementById('status');
document.addEventListener('keydown', (event) => {
  if (event.key !== '!' || event.repeat) return;
  event.preventDefault();
  const call = { command: 'place_order',
                 args: { symbol: 'AAPL', side: 'BUY', orderType: 'LIMIT', quantity: 100, price: 190.01, tif: 'DAY' } };
  window.webkit.messageHandlers.floor.postMessage(JSON.stringify(call))
    .then((answer) => { status.textContent = answer; });
});
</script></body>
</html>)";

constexpr const char* kKeyTitle = "bare key path";
constexpr std::size_t kRequestBytes = 700;

gboolean quit_on_delete(GtkWidget*, GdkEvent*, gpointer) {
    gtk_main_quit();
    return FALSE;
}

// Reads the peer's answer until it closes, then closes our end.
gboolean drain_answer(gint fd, GIOCondition, gpointer) {
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) return G_SOURCE_CONTINUE;
    ::close(fd);
    return G_SOURCE_REMOVE;
}

// The page's call as the body of a POST, padded with blanks (still the same JSON) to kRequestBytes in all.
void send_to_peer(int port, const char* call) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
    }
    std::string body = call;
    const std::string head_start = "POST /bare-key HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                   "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: ";
    const std::size_t fixed = head_start.size() + 3 + 4 + body.size();  // three length digits, the blank line
    if (fixed < kRequestBytes) body.append(kRequestBytes - fixed, ' ');
    const std::string request = head_start + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return;
    }
    g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), drain_answer, nullptr);
}

gboolean on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    char* call = jsc_value_to_string(value);
    send_to_peer(GPOINTER_TO_INT(data), call);
    g_free(call);
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "sent");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    tallomir::shell::prepare_process_environment();
    gtk_init(&argc, &argv);
    const char* key_port = std::getenv("WEBKIT_FLOOR_KEY_PORT");
    const int port = key_port != nullptr ? std::atoi(key_port) : 0;

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_sandbox_enabled(context, TRUE);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_signal_connect(window, "delete-event", G_CALLBACK(quit_on_delete), nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (port > 0) {
        // Beside the program's window (1100 wide) on the bench's screen, so that neither covers the other.
        gtk_window_set_title(GTK_WINDOW(window), kKeyTitle);
        gtk_window_set_default_size(GTK_WINDOW(window), 260, 120);
        gtk_window_move(GTK_WINDOW(window), 1120, 0);
        g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_call),
                         GINT_TO_POINTER(port));
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
    } else {
        gtk_window_set_title(GTK_WINDOW(window), "tallomir");
        gtk_window_set_default_size(GTK_WINDOW(window), 1100, 680);
    }

    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    tallomir::shell::choose_acceleration_policy(webkit_web_view_get_settings(view));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_html(view, port > 0 ? kKeyPage : kPage, "about:blank");

    gtk_main();
    g_object_unref(context);
    return 0;
}
