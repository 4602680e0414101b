#pragma once
// The GTK window holding the WebKit view of the embedded page. Created, used and destroyed on the GTK main
// thread; `emit` and `request_close` may be called from any thread and are carried out there in order.

#include "shell/app_context.h"
#include "shell/app_core.h"
#include "shell/frame_pacing.h"
#include "shell/page_event_queue.h"

#include <functional>
#include <memory>
#include <set>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace tallomir::shell {

class WebViewWindow : public Window, public std::enable_shared_from_this<WebViewWindow> {
public:
    // Builds and shows the window and starts loading its page. `on_closed` runs (main thread) once it is gone.
    static std::shared_ptr<WebViewWindow> open(WebKitWebContext* web_context, const AppContext& context,
                                               const WindowConfig& config, std::shared_ptr<AppCore> core,
                                               std::function<void()> on_closed);
    ~WebViewWindow() override;

    // Serves the embedded page under `context.scheme` (a secure, CORS-enabled scheme). `context` must
    // outlive `web_context`.
    static void register_scheme(WebKitWebContext* web_context, const AppContext& context);

    const std::string& label() const override { return label_; }
    void emit(const std::string& event, const std::string& payload_json) override;
    void emit_event(PageEvent event) override;
    void request_close() override;

    GtkWidget* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }
    const FramePacing& pacing() const { return pacing_; }

private:
    WebViewWindow(std::string label, std::string origin, std::set<std::string> latest_only);

    struct Signals;  // the GTK and WebKit signal handlers (webview_window.cpp)

    void build(WebKitWebContext* web_context, const WindowConfig& config);
    void pump_events();
    void answer_call(const std::string& call, const std::string& envelope);
    void forget_widgets();

    std::string label_;
    std::string origin_;  // "<scheme>://localhost"
    std::shared_ptr<AppCore> core_;
    std::function<void()> on_closed_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    PageEventQueue events_;
    bool closed_ = false;
    FramePacing pacing_;
};

}  // namespace tallomir::shell
