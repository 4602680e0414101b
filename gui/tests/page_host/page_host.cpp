#include "page_host.h"

#include "shell/page_api_script.h"
#include "shell/page_event_queue.h"
#include "util/json_parse.h"

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <vector>
#include <thread>

namespace tallomir::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Reserved paths, checked before any asset lookup; the bridge path is also the src of the tag that
// with_bridge writes into every HTML page.
constexpr const char* kBridgePath = "/__tallomir_bridge.js";
constexpr const char* kSocketPath = "/__tallomir_ws";
constexpr const char* kEmitPath = "/__tallomir_test/emit";

// Inserts the tag right after the first literal "<head>" (6 characters, hence head + 6), ahead of
// any script there: "<head><script src=main.js>" becomes "<head><script
// src=\"/__tallomir_bridge.js\"></script><script src=main.js>". Text without that exact tag gets
// the tag put in front of it.
std::string with_bridge(std::string html) {
    const std::string tag = std::string("<script src=\"") + kBridgePath + "\"></script>";
    const auto head = html.find("<head>");
    if (head == std::string::npos) return tag + html;
    return html.insert(head + 6, tag);
}

}  // namespace

class HostWindow;

// State shared by every session, connection and the window, which all hold a reference to it; it
// must outlive the io thread.
struct PageHost::Impl {
    shell::AppContext context;
    std::shared_ptr<shell::AppCore> core;
    // Run only by the thread started in the constructor, so every handler below runs there and
    // their state needs no locks.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    // Created once in the constructor and registered with the core; every WebSocket connection
    // attaches to this one window.
    std::shared_ptr<HostWindow> main;

    void accept();
};

namespace {

class Connection;

}  // namespace

// The window "main" of this transport. It outlives the browser pages that connect to it, as the GTK window
// outlives the pages it loads: a new connection is a new page, which gets the events queued for it once it
// makes its first call. Everything but `emit` and `request_close` runs on the host's io thread.
class HostWindow : public shell::Window, public std::enable_shared_from_this<HostWindow> {
public:
    // The queue is built from the context's latest_only_events; each delivery later reports its
    // latest_only flag back through delivered.
    explicit HostWindow(PageHost::Impl& host) : host_(host), events_(host.context.latest_only_events) {}

    const std::string& label() const override { return label_; }

    void emit(const std::string& event, const std::string& payload_json) override {
        // A plain named event with its two remaining fields set to false and empty.
        emit_event(shell::PageEvent{event, payload_json, false, std::nullopt});
    }
    void emit_event(shell::PageEvent event) override {
        // Callable from any thread: only the post happens here. The captured shared_ptr keeps the
        // window alive until the handler runs.
        asio::post(host_.io, [self = shared_from_this(), event = std::move(event)]() mutable {
            self->events_.push(std::move(event));
            self->pump();
        });
    }

    void request_close() override;

    void attach(const std::shared_ptr<Connection>& page) {
        // A new page replaces the previous one as the target, and page_reset starts the queue over
        // for it. The test shows nothing reaches it before its first call.
        page_ = page;
        events_.page_reset();
    }
    void detach(const Connection* page) {
        // Only the current page detaches the window: an older page that closes after a newer one
        // attached leaves the newer one in place.
        if (page_.lock().get() == page) {
            page_.reset();
            events_.page_reset();
        }
    }
    // A call from `page`: the current page listens from now on.
    void called_from(const Connection* page) {
        // Only the first call from the current page marks it ready and pumps; later calls stop at
        // ready().
        if (page_.lock().get() != page || events_.ready()) return;
        events_.page_ready();
        pump();
    }
    // The page could not take a delivery of `event`: the list it carried goes again with the next one.
    void delivery_failed(const Connection* page, const std::string& event) {
        // A failure reported by a page that is no longer current is ignored.
        if (page_.lock().get() == page) events_.delivery_failed(event);
    }
    void pump();

private:
    PageHost::Impl& host_;
    const std::string label_ = "main";
    shell::PageEventQueue events_;
    // Weak, so the window does not keep a page alive; a Connection lives through the shared_ptr
    // captured by its own pending handlers.
    std::weak_ptr<Connection> page_;
};

namespace {

// One browser page connected over the WebSocket. Runs on the host's io thread.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, PageHost::Impl& host) : socket_(std::move(socket)), host_(host) {}

    void start(http::request<http::string_body> request) {
        // Completes the handshake on the upgrade request HttpSession already read. The page is
        // attached before the first read, so any call it sends finds it current.
        socket_.accept(request);
        host_.main->attach(shared_from_this());
        read();
    }

    void write(std::string text, std::function<void()> done) {
        // Text written after close is dropped, and its done is never run. Otherwise it is queued,
        // and a write starts only if none is in flight.
        if (closed_) return;
        outbox_.push_back({std::move(text), std::move(done)});
        if (!writing_) write_next();
    }

private:
    void read() {
        socket_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            // A read error ends the loop: no new read is started, so the Connection goes once its
            // last pending write handler lets go of it.
            if (error) {
                self->closed_ = true;
                self->host_.main->detach(self.get());
                return;
            }
            self->on_message(beast::buffers_to_string(self->buffer_.data()));
            // The whole buffer is consumed, so each message is read on its own.
            self->buffer_.consume(self->buffer_.size());
            self->read();
        });
    }

    void on_message(const std::string& text) {
        nlohmann::json message;
        try {
            // Text that fails to parse is dropped without an answer.
            message = parse_outside_json(text);  // the same limits as the window's own bridge
        } catch (const JsonTextError&) {
            return;
        }
        // A failure report {"failed": name} is handled before the call check, since it has no id.
        if (message.is_object() && message.contains("failed") && message["failed"].is_string()) {
            host_.main->delivery_failed(this, message["failed"].get<std::string>());
            return;
        }
        if (!message.is_object() || !message.contains("id") || !message["id"].is_number_integer() ||
            !message.contains("command") || !message["command"].is_string()) {
            return;  // not a call of our bridge
        }
        const std::int64_t id = message["id"].get<std::int64_t>();
        const std::string command = message["command"].get<std::string>();
        // Comes before dispatch, so even a listen call marks the page ready.
        host_.main->called_from(this);
        if (command == shell::kListenCommand) {
            answer(id, shell::Answer::Value, "null");
            return;
        }
        // A missing args becomes an empty object.
        nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
        auto weak = weak_from_this();
        // The reply may arrive on another thread, so it is posted back to the io thread. It holds
        // the Connection only weakly, so the answer to a page that closed meanwhile is dropped.
        host_.core->invoke(command, std::move(args), "main",
                           shell::InvokeReply([weak, io = &host_.io, id](shell::Answer kind, std::string text) {
                               asio::post(*io, [weak, id, kind, text = std::move(text)] {
                                   if (auto self = weak.lock()) self->answer(id, kind, text);
                               });
                           }));
    }

    void answer(std::int64_t id, shell::Answer kind, const std::string& text) {
        // The envelope is an object; the id joins it as its first key.
        const std::string envelope = shell::reply_envelope(kind, text);
        // substr(1) drops the envelope's opening brace: {"ok":true,"value":5} with id 7 goes out
        // as {"id":7,"ok":true,"value":5}.
        write("{\"id\":" + std::to_string(id) + "," + envelope.substr(1), nullptr);
    }

    // One write at a time: a `done` that writes again (the next event) must not start a second one.
    void write_next() {
        // Set before the async write, so a write() made meanwhile only queues.
        writing_ = true;
        socket_.text(true);
        socket_.async_write(asio::buffer(outbox_.front().first),
                            [self = shared_from_this()](beast::error_code error, std::size_t) {
                                // Cleared before done runs: a done that writes starts the next
                                // write itself, and the check after it then sees writing_ and does
                                // not start a second. The pair is moved out before pop_front
                                // destroys it.
                                self->writing_ = false;
                                auto done = std::move(self->outbox_.front().second);
                                self->outbox_.pop_front();
                                if (error) {
                                    // On error every queued entry is dropped with its done, so
                                    // those deliveries are never reported delivered.
                                    self->closed_ = true;
                                    self->outbox_.clear();
                                    return;
                                }
                                if (done) done();
                                if (!self->writing_ && !self->outbox_.empty()) self->write_next();
                            });
    }

    websocket::stream<tcp::socket> socket_;
    PageHost::Impl& host_;
    beast::flat_buffer buffer_;
    // The front entry is the one being written; its done runs after that write completes.
    std::deque<std::pair<std::string, std::function<void()>>> outbox_;
    bool closed_ = false;
    bool writing_ = false;
};

}  // namespace

// Each event goes as the window delivers it: a latest-only state's list only when the page does not keep it.
void HostWindow::pump() {
    // Without an attached page the events stay queued. The loop sends every delivery next() yields
    // now; each write's done reports it delivered and pumps again.
    auto page = page_.lock();
    if (!page) return;
    while (auto delivery = events_.next()) {
        const auto generation = delivery->page_generation;
        const bool latest_only = delivery->latest_only;
        const auto& list = delivery->event.keyed_list;
        nlohmann::json message = {{"event", delivery->event.name}, {"payload", delivery->event.payload_json}};
        message["form"] = delivery->form();
        // The list text goes only when the event has a list and the page does not keep it; path
        // and revision are empty strings for an event without a list, and the revision goes as a
        // decimal string.
        message["list"] = list && !delivery->list_kept ? list->body->text : "";
        message["path"] = list ? list->path : "";
        message["revision"] = list ? std::to_string(list->revision) : "";
        // The generation and flag are captured at send time and handed back to the queue once the
        // write completes.
        page->write(message.dump(), [self = shared_from_this(), generation, latest_only] {
            self->events_.delivered(generation, latest_only);
            self->pump();
        });
    }
}

void HostWindow::request_close() {
    asio::post(host_.io, [self = shared_from_this()] {
        // Sent only to a page attached at the time the handler runs; with none, the request has no
        // effect.
        if (auto page = self->page_.lock()) page->write(R"({"close":true})", nullptr);
    });
}

namespace {

// One HTTP request: a file, the bridge, a test emit, or the WebSocket upgrade.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket socket, PageHost::Impl& host) : socket_(std::move(socket)), host_(host) {}

    void start() {
        // Exactly one request per TCP connection; on a read error the session ends without a
        // reply.
        http::async_read(socket_, buffer_, request_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (!error) self->handle();
        });
    }

private:
    void handle() {
        const std::string target(request_.target());
        // Query and fragment are cut off: "/main.js?v=2" is looked up as "/main.js".
        const std::string path = target.substr(0, target.find_first_of("?#"));
        if (websocket::is_upgrade(request_)) {
            // Only our own page may connect: a page of another origin is refused.
            const std::string origin(request_[http::field::origin]);
            // Built from the port actually bound, so it holds when the host was started with port
            // 0. An absent Origin is accepted as well.
            const std::string own = "http://127.0.0.1:" + std::to_string(host_.acceptor.local_endpoint().port());
            if (path == kSocketPath && (origin.empty() || origin == own)) {
                // Socket and request move into the Connection; this session is done with both.
                std::make_shared<Connection>(std::move(socket_), host_)->start(std::move(request_));
            } else {
                reply(http::status::forbidden, "text/plain", "forbidden");
            }
            return;
        }
        if (request_.method() == http::verb::post && path == kEmitPath) {
            // The non-throwing parse gives a discarded value on bad JSON, which is not an object
            // and so gets a 400.
            const auto body = nlohmann::json::parse(request_.body(), nullptr, false);
            if (!body.is_object() || !body.contains("event") || !body["event"].is_string()) {
                reply(http::status::bad_request, "text/plain", "expected {\"event\": name, \"payload\": value}");
                return;
            }
            // A missing payload is sent as null, whose dump is "null".
            const nlohmann::json payload = body.contains("payload") ? body["payload"] : nlohmann::json();
            host_.core->emit(body["event"].get<std::string>(), payload.dump());
            reply(http::status::ok, "application/json", "null");
            return;
        }
        // HEAD is served like GET, but reply leaves out the body.
        if (request_.method() != http::verb::get && request_.method() != http::verb::head) {
            reply(http::status::method_not_allowed, "text/plain", "method not allowed");
            return;
        }
        if (path == kBridgePath) {
            reply(http::status::ok, "text/javascript", websocket_page_api_script());
            return;
        }
        std::optional<shell::Asset> asset;
        // An exception from the asset lookup counts as not found; the test shows
        // "/../../etc/passwd" getting a 404.
        try {
            asset = host_.context.assets.get(path);
        } catch (const std::exception&) {
        }
        if (!asset) {
            reply(http::status::not_found, "text/plain", "not found");
            return;
        }
        if (asset->mime_type == "text/html") asset->bytes = with_bridge(std::move(asset->bytes));
        reply(http::status::ok, asset->mime_type, std::move(asset->bytes));
    }

    void reply(http::status status, const std::string& type, std::string body) {
        // Held in a shared_ptr captured by the completion, so the response lives until the write
        // ends. Every reply, errors too, carries the policy and no-store.
        auto response = std::make_shared<http::response<http::string_body>>(status, request_.version());
        response->set(http::field::content_type, type);
        response->set("Content-Security-Policy", host_.context.security.content_security_policy);
        response->set(http::field::cache_control, "no-store");
        response->keep_alive(false);
        if (request_.method() != http::verb::head) response->body() = std::move(body);
        response->prepare_payload();
        // After the write the sending side is shut down and keep-alive is off, so the client sees
        // the end of the one response.
        http::async_write(socket_, *response, [self = shared_from_this(), response](beast::error_code, std::size_t) {
            beast::error_code ignored;
            self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
        });
    }

    tcp::socket socket_;
    PageHost::Impl& host_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
};

}  // namespace

void PageHost::Impl::accept() {
    // Each accepted socket gets its own session before the next accept. An error, such as the
    // acceptor closing as io stops, ends the loop.
    acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
        if (error) return;  // the host is stopping
        std::make_shared<HttpSession>(std::move(socket), *this)->start();
        accept();
    });
}

PageHost::PageHost(shell::AppContext context, std::shared_ptr<shell::AppCore> core, std::uint16_t port)
    : impl_(std::make_unique<Impl>()) {
    impl_->context = std::move(context);
    impl_->core = std::move(core);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    impl_->main = std::make_shared<HostWindow>(*impl_);
    impl_->core->add_window(impl_->main);
    impl_->accept();
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

PageHost::~PageHost() {
    // Stop leaves pending handlers unrun; they and the objects they hold go when io is destroyed
    // with impl_. The join comes before remove_window, so no handler uses the window meanwhile.
    impl_->io.stop();
    impl_->thread.join();
    impl_->core->remove_window(impl_->main.get());
}

// Read from the acceptor, so this gives the real port when 0 was asked for.
std::uint16_t PageHost::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string PageHost::url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }

}  // namespace tallomir::test
