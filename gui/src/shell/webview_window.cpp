/*
 * Builds one GTK window around a WebKit view of the application's page, serves that page's assets
 * from a custom scheme, and carries traffic both ways. Each page call arrives as a script message
 * and is checked for origin and shape before it goes to the core's invoke. The answer comes back
 * through the main thread to answer_call. Events go from emit_event to the PageEventQueue, and
 * pump_events hands each one to the page as an asynchronous call; event_delivered frees its slot
 * and pumps again. A load commit or a web process ending resets the queue, and destroy detaches
 * the handlers before the core forgets the window.
 */
#include "shell/webview_window.h"

#include "diag.h"
#include "shell/graphics_policy.h"
#include "shell/main_thread.h"
#include "shell/page_api_script.h"
#include "util/json_parse.h"
#include "util/utf8.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace tallomir::shell {

namespace {

bool starts_with_origin(const char* uri, const std::string& origin) {
    if (uri == nullptr) return false;
    const std::string_view text(uri);
    return text.size() > origin.size() && text.starts_with(origin) && text[origin.size()] == '/';
}

// Returns a reference that the caller must unref, or null for empty or undecodable bytes.
GdkPixbuf* pixbuf_from_png(std::span<const unsigned char> png) {
    if (png.empty()) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        // The loader owns the pixbuf it hands out; the extra reference keeps the pixbuf alive
        // after the loader is unreffed below.
        if (pixbuf != nullptr) g_object_ref(pixbuf);
    } else {
        // A failed write still closes the loader before it is dropped.
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

// Rounds a non-negative logical size to the nearest pixel: 799.5 becomes 800, and 799.4 becomes
// 799.
int whole_pixels(double logical) { return static_cast<int>(logical + 0.5); }

}  // namespace

// WebKit hands a script message over as a value of a JavaScript context that it drops after some idle
// seconds, making a new one, with a JavaScriptCore VM of its own, for the next message; and it reads a reply
// value in the context current when the reply is sent. A reply made in a held, dropped context and sent
// later is read across two VMs, which corrupts WebKit's heap (a crash some seconds on). So a message is
// replied to within its handler, in its own context: with the answer when there is one already, else with
// null; a later answer reaches the page's transport as a function call, and nothing of JavaScriptCore is
// held across time.
namespace {

// Both the value and the reply use the context of `message`, the one current while the handler
// runs.
void reply_now(JSCValue* message, WebKitScriptMessageReply* reply, const std::string* envelope) {
    JSCContext* context = jsc_value_get_context(message);
    JSCValue* value = envelope != nullptr ? jsc_value_new_string(context, envelope->c_str()) : jsc_value_new_null(context);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

// Wraps `text` in its envelope and replies at once, inside the handler.
void answer_now(JSCValue* message, WebKitScriptMessageReply* reply, Answer answer, const std::string& text) {
    const std::string envelope = reply_envelope(answer, text);
    reply_now(message, reply, &envelope);
}

}  // namespace

// User data for one asynchronous event delivery, owned by event_delivered once WebKit calls back.
// The weak pointer skips a window that is already gone; the generation and the flag go back to
// `delivered`; the name lets a failure forget the kept list.
struct DeliveryTicket {
    std::weak_ptr<WebViewWindow> window;
    std::uint64_t page_generation;
    bool latest_only;
    std::string event;
};

// GObject callbacks; those for the window get the raw WebViewWindow pointer as user data, which
// forget_widgets disconnects before the pointer can dangle.
struct WebViewWindow::Signals {
    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) {
        auto* self = static_cast<WebViewWindow*>(data);
        // A request for a new window is refused, whatever its URI.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // A navigation that leaves the origin is ignored; other decision types keep WebKit's
        // default.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (!starts_with_origin(uri, self->origin_)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;  // the default: allowed
    }

    static gboolean script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer data) {
        auto* self = static_cast<WebViewWindow*>(data);
        // The call is counted for pacing before any check, so a call that is later refused counts
        // too.
        self->pacing_.page_called();
        // Only our own page may call in.
        if (!starts_with_origin(webkit_web_view_get_uri(self->view_), self->origin_) || !jsc_value_is_string(value)) {
            answer_now(value, reply, Answer::Refusal, "Refused: the call does not come from the application's page");
            return TRUE;
        }
        char* raw = jsc_value_to_string(value);
        nlohmann::json message;
        try {
            message = parse_outside_json(raw);
        } catch (const JsonTextError&) {
            message = nullptr;  // answered as malformed below
        }
        g_free(raw);
        // A call needs `command` and `call` as strings; `args` is optional and defaults to an
        // empty object.
        if (!message.is_object() || !message.contains("command") || !message["command"].is_string() ||
            !message.contains("call") || !message["call"].is_string()) {
            answer_now(value, reply, Answer::Refusal, "Malformed call");
            return TRUE;
        }
        std::string command = message["command"].get<std::string>();
        // Only `args` is moved out; `call` is still read from the message below.
        nlohmann::json args = message.contains("args") ? std::move(message["args"]) : nlohmann::json::object();

        // Any well-formed call, not only the listen command, marks the page as listening;
        // was_ready records whether this is the first call.
        const bool was_ready = self->events_.ready();
        self->events_.page_ready();
        // The listen command is answered in place with the JSON value null and reaches no worker.
        if (command == kListenCommand) {
            answer_now(value, reply, Answer::Value, "null");
        } else {
            // The reply callback only posts to the main thread, whatever thread invoke answers on.
            // It holds the window weakly, so the answer of a window closed in the meantime is
            // dropped.
            InvokeReply answer([window = self->weak_from_this(), call = message["call"].get<std::string>()](
                                   Answer kind, std::string text) mutable {
                post_to_main([window = std::move(window), call = std::move(call), kind, text = std::move(text)] {
                    if (auto self = window.lock()) self->answer_call(call, reply_envelope(kind, text));
                });
            });
            // The command goes to its worker first: replying to the message (WebKit's round of messages to the
            // page's process) would hold a trader's order up on its way. Its answer comes through this thread,
            // so it still follows the reply.
            self->core_->invoke(std::move(command), std::move(args), self->label_, std::move(answer));
            // A null reply tells the transport that this call's answer follows later, through
            // answer_call.
            reply_now(value, reply, nullptr);
        }
        // Only the first call pumps: before it, next() returned nothing, so events may be waiting.
        if (!was_ready) self->pump_events();
        return TRUE;
    }

    static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        // The committed page is a new one: its script does not listen yet.
        if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebViewWindow*>(data)->events_.page_reset();
    }

    // page_reset raises the generation, so completions of deliveries to the ended page are not
    // counted against the new one.
    static void web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        static_cast<WebViewWindow*>(data)->events_.page_reset();
        diag_line("[shell] the page's web process has ended");
    }

    static void realized(GtkWidget* window, gpointer data) {
        auto* self = static_cast<WebViewWindow*>(data);
        self->pacing_.window_realized(window);
    }

    // closed_ stops a second destroy from running this again. Widgets are forgotten first, so no
    // signal reaches this object afterwards. keep_alive holds the object through remove_window and
    // on_closed_ in case either drops the last other reference.
    static void destroyed(GtkWidget*, gpointer data) {
        auto* self = static_cast<WebViewWindow*>(data);
        if (self->closed_) return;
        self->closed_ = true;
        self->forget_widgets();
        auto keep_alive = self->shared_from_this();
        self->core_->remove_window(self->label_);
        if (self->on_closed_) self->on_closed_();
    }

    // The ticket is freed on every path, and the function's result is not used. A failure forgets
    // the kept revision, so the next delivery resends the list. Either way the slot is released
    // and the queue is pumped, because a freed slot may let the next event go.
    static void event_delivered(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<DeliveryTicket> ticket(static_cast<DeliveryTicket*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        const bool failed = error != nullptr;
        if (failed) g_error_free(error);  // a page that is gone or not ready: nothing more to do
        if (auto window = ticket->window.lock()) {
            if (failed) window->events_.delivery_failed(ticket->event);
            window->events_.delivered(ticket->page_generation, ticket->latest_only);
            window->pump_events();
        }
    }

    // Serves only URIs below the scheme's localhost origin. Any other URI, an unknown path or a
    // lookup that throws ends as a not-found error.
    static void serve(WebKitURISchemeRequest* request, gpointer data) {
        const auto* context = static_cast<const AppContext*>(data);
        const std::string origin = context->scheme + "://localhost";
        std::optional<Asset> asset;
        if (starts_with_origin(webkit_uri_scheme_request_get_uri(request), origin)) {
            try {
                asset = context->assets.get(webkit_uri_scheme_request_get_path(request));
            } catch (const std::exception& error) {
                diag_line("[shell] {}: {}", webkit_uri_scheme_request_get_path(request), error.what());
            }
        }
        if (!asset) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        // g_bytes_new copies the data, so the asset may go when this function returns.
        GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        // The stream's length is given, so WebKit knows the size of the body up front.
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    context->security.content_security_policy.c_str());
        // The headers given here are all the response has: the type goes in them too.
        soup_message_headers_append(headers, "Content-Type", asset->mime_type.c_str());
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        // Each local reference taken above is dropped here; the headers were handed over already.
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }
};

// The AppContext goes to serve as a bare pointer with no destroy notify, so it must outlive every
// request on the scheme. The scheme is also registered as secure and as CORS-enabled.
void WebViewWindow::register_scheme(WebKitWebContext* web_context, const AppContext& context) {
    webkit_web_context_register_uri_scheme(web_context, context.scheme.c_str(), &Signals::serve,
                                           const_cast<AppContext*>(&context), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, context.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, context.scheme.c_str());
}

// The event queue keeps its default bounds: 4 deliveries in flight and 1024 pending.
WebViewWindow::WebViewWindow(std::string label, std::string origin, std::set<std::string> latest_only)
    : label_(std::move(label)), origin_(std::move(origin)), events_(std::move(latest_only)) {}

// After destroyed has run, view_ and window_ are already null and no signal is disconnected again.
WebViewWindow::~WebViewWindow() { forget_widgets(); }

// The view can outlive its window (an unfinished script call holds it) and still signal later, even in a
// later main loop: its handlers must not reach this object once it is gone.
void WebViewWindow::forget_widgets() {
    pacing_.detach();
    if (view_ != nullptr) {
        // Script messages are connected on the content manager, not on the view, so the manager is
        // disconnected separately.
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
        g_signal_handlers_disconnect_by_data(view_, this);
    }
    if (window_ != nullptr) g_signal_handlers_disconnect_by_data(window_, this);
    window_ = nullptr;
    view_ = nullptr;
}

// The object is made a shared_ptr before build, because weak_from_this and shared_from_this in its
// handlers need one. It is built before add_window, so the core gets a window whose widgets exist.
std::shared_ptr<WebViewWindow> WebViewWindow::open(WebKitWebContext* web_context, const AppContext& context,
                                                   const WindowConfig& config, std::shared_ptr<AppCore> core,
                                                   std::function<void()> on_closed) {
    std::shared_ptr<WebViewWindow> window(
        new WebViewWindow(config.label, context.scheme + "://localhost", context.latest_only_events));
    window->core_ = std::move(core);
    window->on_closed_ = std::move(on_closed);
    window->build(web_context, config);
    window->core_->add_window(window);
    return window;
}

void WebViewWindow::build(WebKitWebContext* web_context, const WindowConfig& config) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, config.title.c_str());
    // Logical sizes from the config are rounded to whole pixels, as are the bounds below.
    gtk_window_set_default_size(window, whole_pixels(config.size.width), whole_pixels(config.size.height));
    GdkGeometry geometry{};
    int hints = 0;
    if (config.min_size) {
        geometry.min_width = whole_pixels(config.min_size->width);
        geometry.min_height = whole_pixels(config.min_size->height);
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_size) {
        geometry.max_width = whole_pixels(config.max_size->width);
        geometry.max_height = whole_pixels(config.max_size->height);
        hints |= GDK_HINT_MAX_SIZE;
    }
    // Geometry hints are set only when a bound was given, with only the matching hint bits.
    if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_accept_focus(window, config.focusable);
    gtk_window_set_focus_on_map(window, config.focused);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_keep_below(window, config.always_on_bottom);
    if (config.visible_on_all_workspaces) gtk_window_stick(window);
    if (GdkPixbuf* icon = pixbuf_from_png(config.icon_png)) {
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    }
    g_signal_connect(window_, "destroy", G_CALLBACK(Signals::destroyed), this);
    g_signal_connect(window_, "realize", G_CALLBACK(Signals::realized), this);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* api = webkit_user_script_new(webkit_page_api_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, api);
    webkit_user_script_unref(api);
    // The detailed signal name joins the handler's name after "::", so only messages for that
    // handler reach script_message.
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kMessageHandlerName).c_str(),
                     G_CALLBACK(Signals::script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandlerName, nullptr);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                         content, nullptr));
    g_object_unref(content);  // the view holds it now
    // Pacing gets a callback that pumps this window's events.
    pacing_.attach(window_, GTK_WIDGET(view_), [this] { pump_events(); });
    choose_acceleration_policy(webkit_web_view_get_settings(view_));
    g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Signals::web_process_terminated), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    if (config.maximized) gtk_window_maximize(window);
    if (config.fullscreen) gtk_window_fullscreen(window);
    if (config.visible) {
        gtk_widget_show_all(window_);
        if (config.focused) gtk_window_present(window);
    }
    // A page without a leading '/' gets one: "index.html" loads as origin + "/index.html".
    const std::string page = config.page.starts_with('/') ? config.page : "/" + config.page;
    webkit_web_view_load_uri(view_, (origin_ + page).c_str());
}

void WebViewWindow::emit(const std::string& event, const std::string& payload_json) {
    // A plain event has no keyed list and its UTF-8 is not yet checked.
    emit_event(PageEvent{event, payload_json, false, std::nullopt});
}

void WebViewWindow::emit_event(PageEvent event) {
    // UTF-8 is checked and mended on the calling thread, so the main thread only ever queues valid
    // text.
    if (!event.valid_utf8 && !is_valid_utf8(event.payload_json)) event.payload_json = replace_invalid_utf8(event.payload_json);
    event.valid_utf8 = true;
    post_to_main([weak = weak_from_this(), event = std::move(event)]() mutable {
        auto self = weak.lock();
        // A window that closed before this work runs drops the event.
        if (!self || self->closed_) return;
        self->events_.push(std::move(event));
        self->pump_events();
    });
}

// A page that has left ignores the answer: its calls' names are not the next page's.
void WebViewWindow::answer_call(const std::string& call, const std::string& envelope) {
    // After close, or once the widgets are forgotten, the answer is dropped.
    if (closed_ || view_ == nullptr) return;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "call", g_variant_new_string(call.c_str()));
    // A GVariant string must be UTF-8: an answer whose text is not gets it mended.
    std::string mended;
    if (!is_valid_utf8(envelope)) mended = replace_invalid_utf8(envelope);
    g_variant_builder_add(&builder, "{sv}", "envelope", g_variant_new_string(mended.empty() ? envelope.c_str() : mended.c_str()));
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
    // No callback is given, so the outcome of the answer call is not observed.
    webkit_web_view_call_async_javascript_function(view_, webkit_answer_call_body(), -1, arguments, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
    g_variant_unref(arguments);
}

// Hands out every event the queue allows in one pass. Each delivery is an asynchronous call whose
// completion pumps again. Pacing is asked anew on each turn, so a latest-only event sent in this
// pass can hold back the next one.
void WebViewWindow::pump_events() {
    if (closed_ || view_ == nullptr) return;
    while (auto delivery = events_.next(pacing_.state_may_go())) {
        const auto& list = delivery->event.keyed_list;
        // WebKit takes strings and numbers as arguments, not booleans: the list's form goes as a word.
        const char* form = delivery->form();
        // Both a kept list and an event with no list send an empty string; `form` tells the page
        // which case it is.
        const char* list_text = list && !delivery->list_kept ? list->body->text.c_str() : "";
        // The revision goes as decimal text, which keeps all 64 bits; a JavaScript number does not
        // keep them above 2^53.
        const std::string revision = list ? std::to_string(list->revision) : std::string();
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&builder, "{sv}", "event", g_variant_new_string(delivery->event.name.c_str()));
        g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(delivery->event.payload_json.c_str()));
        g_variant_builder_add(&builder, "{sv}", "form", g_variant_new_string(form));
        g_variant_builder_add(&builder, "{sv}", "list", g_variant_new_string(list_text));
        g_variant_builder_add(&builder, "{sv}", "path", g_variant_new_string(list ? list->path.c_str() : ""));
        g_variant_builder_add(&builder, "{sv}", "revision", g_variant_new_string(revision.c_str()));
        // WebKit only reads the arguments: the floating reference is ours to sink and drop.
        GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
        webkit_web_view_call_async_javascript_function(
            view_, webkit_deliver_event_body(), -1, arguments, nullptr, nullptr, nullptr, &Signals::event_delivered,
            new DeliveryTicket{weak_from_this(), delivery->page_generation, delivery->latest_only,
                               delivery->event.name});
        g_variant_unref(arguments);
        // A latest-only delivery is reported to pacing, which decides when the next one may go.
        if (delivery->latest_only) pacing_.state_sent();
    }
    // Events are left waiting while pacing holds latest-only ones back, so pacing is told that
    // states are waiting.
    if (events_.pending() > 0 && !pacing_.state_may_go()) pacing_.states_waiting();
}

void WebViewWindow::request_close() {
    // This can be called from any thread: the close runs on the main thread, and only for a window
    // that is still open.
    post_to_main([weak = weak_from_this()] {
        auto self = weak.lock();
        if (self && !self->closed_ && self->window_ != nullptr) gtk_window_close(GTK_WINDOW(self->window_));
    });
}

}  // namespace tallomir::shell
