#include "fake_gateway.h"

#include "loopback_acceptor.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tallomir::fake {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct FakeGateway::Impl {
    asio::io_context io;  // executor for the synchronous sockets; never run
    tcp::acceptor acceptor{io};
};

namespace {

// The back end's answer to one request, over a connection opened for it alone.
std::optional<http::response<http::string_body>> pass_on(asio::io_context& io, std::uint16_t port,
                                                         http::request<http::string_body> request) {
    beast::error_code ec;
    tcp::socket upstream(io);
    upstream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return std::nullopt;
    request.keep_alive(false);
    http::write(upstream, request, ec);
    if (ec) return std::nullopt;
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(upstream, buffer, response, ec);
    if (ec) return std::nullopt;
    return response;
}

http::response<http::string_body> error_page(int status) {
    http::response<http::string_body> page{static_cast<http::status>(status), 11};
    page.set(http::field::content_type, "text/html");
    page.body() = "<html><body><h1>" + std::to_string(status) + " " +
                  std::string(http::obsolete_reason(static_cast<http::status>(status))) + "</h1></body></html>";
    return page;
}

}  // namespace

FakeGateway::FakeGateway(const FakeDxTrade& back_end) : back_end_(back_end), impl_(std::make_unique<Impl>()) {
    port_ = listen_on_loopback(impl_->acceptor);
    accept_thread_ = std::thread([this] { accept_loop(); });
}

FakeGateway::~FakeGateway() { stop(); }

std::string FakeGateway::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + back_end_.options().base_path;
}

void FakeGateway::fail(const std::string& method, const std::string& path, GatewayFailure failure) {
    std::lock_guard lock(mutex_);
    failures_[method + " " + path] = failure;
}

std::size_t FakeGateway::closed_late() const {
    std::lock_guard lock(mutex_);
    return closed_late_;
}

void FakeGateway::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        held_closed_.notify_all();
    }
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    if (accept_thread_.joinable()) accept_thread_.join();
    for (std::thread& thread : threads_) thread.join();
    beast::error_code ec;
    impl_->acceptor.close(ec);
}

void FakeGateway::accept_loop() {
    for (;;) {
        beast::error_code ec;
        tcp::socket socket(impl_->io);
        impl_->acceptor.accept(socket, ec);
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        if (ec) continue;
        const int fd = socket.native_handle();
        open_fds_.insert(fd);
        threads_.emplace_back([this, fd, client = std::move(socket)]() mutable {
            serve_connection(client);
            std::lock_guard done(mutex_);
            open_fds_.erase(fd);  // before the socket closes: its number may be handed out again after that
        });
    }
}

void FakeGateway::serve_connection(tcp::socket& client) {
    const std::string& base = back_end_.options().base_path;
    beast::flat_buffer buffer;
    for (;;) {
        beast::error_code ec;
        http::request<http::string_body> request;
        http::read(client, buffer, request, ec);
        if (ec) return;
        next_request_came();
        std::string path(request.target().substr(0, request.target().find('?')));
        if (!base.empty() && path.rfind(base, 0) == 0) path.erase(0, base.size());
        std::optional<GatewayFailure> failure;
        {
            std::lock_guard lock(mutex_);
            auto found = failures_.find(std::string(request.method_string()) + " " + path);
            if (found != failures_.end()) failure = found->second;
        }
        const bool keep_alive = request.keep_alive();
        auto answer = pass_on(impl_->io, back_end_.port(), std::move(request));
        if (!answer) answer = error_page(502);
        if (failure) {
            // The back end has acted; its answer is lost here, and the connection with it.
            http::response<http::string_body> page = error_page(failure->status);
            page.keep_alive(!failure->says_close);
            page.prepare_payload();
            // Held before the page goes: the client's next request may follow it at once.
            const int waker = failure->closes_late ? hold_until_next_request() : -1;
            http::write(client, page, ec);
            if (waker >= 0) close_when_next_request_comes(client, waker);
            client.shutdown(tcp::socket::shutdown_both, ec);
            return;
        }
        answer->keep_alive(keep_alive);
        answer->prepare_payload();
        http::write(client, *answer, ec);
        if (ec || !keep_alive) return;
    }
}

// An eventfd that wakes the connection held to close late when a request comes in on another; -1 if none.
int FakeGateway::hold_until_next_request() {
    const int waker = ::eventfd(0, EFD_CLOEXEC);
    if (waker < 0) return -1;
    std::lock_guard lock(mutex_);
    if (stopping_) {
        ::close(waker);
        return -1;
    }
    held_wakers_.insert(waker);
    return waker;
}

// Holds the connection until a request comes in on it (the client's next one, unread: it is never answered)
// or on another connection (next_request_came wakes it).
void FakeGateway::close_when_next_request_comes(tcp::socket& client, int waker) {
    pollfd watched[2] = {{client.native_handle(), POLLIN, 0}, {waker, POLLIN, 0}};
    while (::poll(watched, 2, -1) < 0 && errno == EINTR) {
    }
    beast::error_code ec;
    client.shutdown(tcp::socket::shutdown_both, ec);
    {
        std::lock_guard lock(mutex_);
        held_wakers_.erase(waker);
        ++closed_late_;
    }
    held_closed_.notify_all();
    ::close(waker);
}

// Connections held to close late are closed before this request is passed on, so its answer never comes
// before their close.
void FakeGateway::next_request_came() {
    std::unique_lock lock(mutex_);
    for (int waker : held_wakers_) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(waker, &one, sizeof one);
    }
    held_closed_.wait(lock, [this] { return held_wakers_.empty() || stopping_; });
}

}  // namespace tallomir::fake
