/*
 * Opens and drives one client WebSocket, plain or over TLS, on its own io_context, whose handlers
 * run only inside the calling thread's own calls. open follows redirects through open_once, which
 * resolves, connects, runs the TLS handshake and then the upgrade, all against one shared
 * deadline. read keeps a single async read outstanding across calls and runs handlers until a
 * message, a ping or pong, a wake or the time-out. After a Close or an error, read repeats that
 * terminal result. ping and close share the ping_pending flag, because the library allows only one
 * ping or close at a time. The waker lets another thread interrupt a blocked read.
 */
#include "dxtrade/stream_socket.h"

#include "dxtrade/url.h"
#include "error.h"
#include "stream_end.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <variant>

namespace tallomir {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

struct ParsedUrl {
    bool tls = false;
    std::string host;  // without brackets for IPv6
    std::string port;
    std::string target;
};

CoreError build_error(const std::string& text) {
    return CoreError::websocket(fmt::format("Failed to build WS request: {}", text));
}

ParsedUrl parse_ws_url(const std::string& url) {
    ParsedUrl parsed;
    std::string rest;
    if (has_scheme(url, "wss")) {
        parsed.tls = true;
        rest = url.substr(6);
    } else if (has_scheme(url, "ws")) {
        rest = url.substr(5);
    } else {
        throw build_error(fmt::format("URL scheme not supported: {}", url));
    }
    const auto authority_end = rest.find_first_of("/?#");
    const std::string authority = rest.substr(0, authority_end);
    parsed.target = authority_end == std::string::npos ? "/" : rest.substr(authority_end);
    if (!parsed.target.empty() && parsed.target[0] != '/') parsed.target.insert(0, "/");
    // The fragment is never sent in the request line, so it is cut off.
    if (const auto hash = parsed.target.find('#'); hash != std::string::npos) parsed.target.resize(hash);
    if (authority.find('@') != std::string::npos) throw build_error("user info in URL not supported");

    std::string port_text;
    if (!authority.empty() && authority[0] == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) throw build_error("invalid IPv6 address in URL");
        parsed.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') throw build_error("invalid authority in URL");
            // "[::1]:" leaves an empty port text, so the default port for the scheme is used.
            port_text = authority.substr(close + 2);
        }
    } else {
        const auto colon = authority.find(':');
        parsed.host = authority.substr(0, colon);
        if (colon != std::string::npos) port_text = authority.substr(colon + 1);
    }
    if (parsed.host.empty()) throw build_error("empty host in URL");
    // Blanks and control bytes in the target would break the HTTP request line.
    for (char c : parsed.target) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) throw build_error("invalid character in URL");
    }
    if (port_text.empty()) {
        parsed.port = parsed.tls ? "443" : "80";
    } else {
        // The length check runs first, so stoul never sees a number too large for it. "65536" is
        // refused, while "0" and leading zeros pass and are kept as written.
        if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(port_text) > 65535) {
            throw build_error("invalid port number in URL");
        }
        parsed.port = port_text;
    }
    return parsed;
}

// The authority part of a ws:// or wss:// URL: the Host text of a redirected request.
std::string authority_of(const std::string& url) {
    // Expects a URL that contains "://"; every caller passes one that was parsed or built with a
    // scheme.
    const auto start = url.find("://") + 3;
    return url.substr(start, url.find_first_of("/?#", start) - start);
}

// Where a redirect leads: an absolute ws, wss, http or https URL (http becomes ws), or a path on the same
// host and scheme.
std::string redirect_target(const std::string& from, const std::string& location) {
    if (has_scheme(location, "ws") || has_scheme(location, "wss")) return location;
    if (has_scheme(location, "http")) return "ws://" + location.substr(7);
    if (has_scheme(location, "https")) return "wss://" + location.substr(8);
    const std::string origin = from.substr(0, from.find("://") + 3) + authority_of(from);
    if (!location.empty() && location[0] == '/') return origin + location;
    throw CoreError::websocket(fmt::format("Unsupported redirect location: {}", location));
}

// A header value may hold visible characters, blanks and tabs; a line break would split the request.
void check_header(const std::string& name, const std::string& value) {
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
            throw build_error(fmt::format("invalid HTTP header value for {}", name));
        }
    }
}

// Wakes the socket's io_context with an empty handler; the read's wait then sees `woken`. The context is
// forgotten when the socket goes, so a late wake() touches nothing.
class SocketWaker final : public StreamWaker {
public:
    explicit SocketWaker(asio::io_context& ioc) : ioc_(&ioc) {}

    // woken_ is set before the post, so the predicate in run_until sees it once the empty handler
    // wakes the context. The mutex orders this against forget_context. Once set, woken_ stays
    // true, and every later read returns Interrupted.
    void wake() override {
        std::lock_guard lock(mutex_);
        woken_ = true;
        if (ioc_) asio::post(*ioc_, [] {});
    }
    bool woken() const { return woken_; }
    void forget_context() {
        std::lock_guard lock(mutex_);
        ioc_ = nullptr;
    }

private:
    std::mutex mutex_;
    asio::io_context* ioc_;
    std::atomic<bool> woken_{false};
};

}  // namespace

struct StreamSocket::Impl {
    asio::io_context ioc;
    std::shared_ptr<SocketWaker> waker = std::make_shared<SocketWaker>(ioc);
    asio::ssl::context ssl_ctx{asio::ssl::context::tls_client};
    // Holds exactly one of the two stream types, chosen by the URL scheme in open_once; with_ws
    // calls through to whichever it holds.
    std::variant<std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> ws;

    beast::flat_buffer buffer;
    bool read_pending = false;
    bool read_done = false;
    beast::error_code read_ec;
    std::optional<websocket::frame_type> control_seen;
    std::chrono::milliseconds read_timeout{15000};
    std::optional<StreamRead> terminal;  // Close or Error, repeated by every later read
    bool closed = false;
    bool ping_pending = false;  // a Ping frame is being written; no other ping or close may start

    template <typename F>
    decltype(auto) with_ws(F&& f) {
        return std::visit([&](auto& ptr) -> decltype(auto) { return f(*ptr); }, ws);
    }

    // Runs handlers until `done()` or the deadline. True when done.
    template <typename Done>
    bool run_until(Done done, Clock::time_point deadline) {
        // run_one_until gives 0 either at the deadline or when the context ran out of work and
        // stopped. A stopped context is restarted and the loop tries again until the predicate
        // holds or the deadline passes.
        while (!done()) {
            if (ioc.stopped()) ioc.restart();
            if (Clock::now() >= deadline) return false;
            if (ioc.run_one_until(deadline) == 0 && !done() && !ioc.stopped()) return false;
        }
        return true;
    }

    beast::tcp_stream& tcp() {
        return with_ws([](auto& s) -> beast::tcp_stream& { return beast::get_lowest_layer(s); });
    }

    // Errors are ignored, so this can run on a socket that is already closed or was never
    // connected.
    void drop_tcp() {
        beast::error_code ignored;
        tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
        tcp().socket().close(ignored);
    }
};

StreamSocket::StreamSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StreamSocket::~StreamSocket() {
    if (!impl_) return;
    // Must come before the members are destroyed, so that a wake() from another thread no longer
    // posts to an io_context that is going away.
    impl_->waker->forget_context();
    impl_->drop_tcp();
}

std::shared_ptr<StreamWaker> StreamSocket::waker() const { return impl_->waker; }

std::unique_ptr<StreamSocket> StreamSocket::open(const StreamRequest& request, const StreamTrust& trust,
                                                 std::chrono::milliseconds connect_timeout) {
    // One deadline covers every hop of a redirect chain, not each connection attempt.
    const auto deadline = Clock::now() + connect_timeout;
    StreamRequest current = request;
    for (int redirects = 0;; ++redirects) {
        std::optional<std::string> location;
        if (auto socket = open_once(current, trust, deadline, location)) return socket;
        // kMaxRedirects redirects are followed; a further one throws.
        if (redirects == kMaxRedirects) throw CoreError::websocket("Too many redirects");
        std::string next = redirect_target(current.url, *location);
        if (has_scheme(current.url, "wss") && has_scheme(next, "ws")) {
            throw CoreError::websocket(fmt::format("Refused a redirect from wss to ws: {}", next));
        }
        // As on the HTTP side: unencrypted only to this machine.
        if (has_scheme(next, "ws") && !is_loopback_host(parse_ws_url(next).host)) {
            throw CoreError::websocket(fmt::format("Refused a redirect to plain ws:// on another host: {}", next));
        }
        // The session's cookies belong to the back end's host; a move elsewhere does not get them.
        if (authority_of(next) != authority_of(current.url)) {
            std::erase_if(current.extra_headers, [](const auto& header) { return header.first == "Cookie"; });
        }
        current.url = std::move(next);
        // The Host header follows the new authority, because the request's original value belonged
        // to the old URL.
        current.host_header = authority_of(current.url);
    }
}

std::unique_ptr<StreamSocket> StreamSocket::open_once(const StreamRequest& request, const StreamTrust& trust,
                                                      std::chrono::steady_clock::time_point deadline,
                                                      std::optional<std::string>& redirect) {
    // The URL and all header values are checked before any network work starts.
    const ParsedUrl url = parse_ws_url(request.url);
    check_header("Host", request.host_header);
    for (const auto& [name, value] : request.extra_headers) check_header(name, value);

    auto impl = std::make_unique<Impl>();
    Impl& s = *impl;
    // Drops the TCP connection before the error is thrown.
    const auto fail = [&](const std::string& text) -> CoreError {
        s.drop_tcp();
        return CoreError::websocket(text);
    };

    if (url.tls) {
        // Only the certificates in trust.ca_pem are added to this new context; no default store is
        // loaded here.
        s.ssl_ctx.set_verify_mode(asio::ssl::verify_peer);
        beast::error_code ec;
        s.ssl_ctx.add_certificate_authority(asio::buffer(trust.ca_pem), ec);
        if (ec) throw CoreError::websocket(fmt::format("Failed to load trusted certificates: {}", ec.message()));
        s.ws = std::make_unique<TlsWs>(s.ioc, s.ssl_ctx);
    } else {
        s.ws = std::make_unique<PlainWs>(s.ioc);
    }

    // Resolve and connect.
    tcp::resolver resolver(s.ioc);
    tcp::resolver::results_type endpoints;
    beast::error_code ec;
    bool done = false;
    // The handler only records the outcome; run_until drives it on this thread.
    resolver.async_resolve(url.host, url.port, [&](beast::error_code e, tcp::resolver::results_type r) {
        ec = e;
        endpoints = std::move(r);
        done = true;
    });
    if (!s.run_until([&] { return done; }, deadline)) {
        // On a time-out the pending resolve is cancelled before the failure is thrown.
        resolver.cancel();
        throw fail("Connection timed out while resolving the host");
    }
    if (ec) throw fail(ec.message());

    done = false;
    s.tcp().async_connect(endpoints, [&](beast::error_code e, const tcp::endpoint&) {
        ec = e;
        done = true;
    });
    if (!s.run_until([&] { return done; }, deadline)) throw fail("Connection timed out");
    if (ec) throw fail(ec.message());

    // TLS with server name and host name verification.
    if (auto* tls = std::get_if<std::unique_ptr<TlsWs>>(&s.ws)) {
        auto& ssl_stream = (*tls)->next_layer();
        beast::error_code addr_ec;
        asio::ip::make_address(url.host, addr_ec);
        // The TLS server name is set only when the host is not an IP literal, that is, when
        // make_address fails.
        if (addr_ec && !SSL_set_tlsext_host_name(ssl_stream.native_handle(), url.host.c_str())) {
            throw fail("Failed to set the TLS server name");
        }
        ssl_stream.set_verify_callback(asio::ssl::host_name_verification(url.host));
        done = false;
        ssl_stream.async_handshake(asio::ssl::stream_base::client, [&](beast::error_code e) {
            ec = e;
            done = true;
        });
        if (!s.run_until([&] { return done; }, deadline)) throw fail("TLS handshake timed out");
        if (ec) throw fail(fmt::format("TLS error: {}", ec.message()));
    }

    // WebSocket opening handshake: Beast writes Host, Upgrade, Connection, key and version; ours follow.
    websocket::response_type response;
    done = false;
    s.with_ws([&](auto& ws) {
        // Moves Connection, key and version after the headers Beast already wrote. The request's
        // extra headers are then appended with insert, so a name that is already present gains a
        // second line.
        ws.set_option(websocket::stream_base::decorator([&request](websocket::request_type& req) {
            // Beast puts Connection after the key and version; a browser sends it right after Upgrade.
            const std::string key(req[boost::beast::http::field::sec_websocket_key]);
            const std::string version(req[boost::beast::http::field::sec_websocket_version]);
            req.erase(boost::beast::http::field::connection);
            req.erase(boost::beast::http::field::sec_websocket_key);
            req.erase(boost::beast::http::field::sec_websocket_version);
            req.set(boost::beast::http::field::connection, "Upgrade");
            req.set(boost::beast::http::field::sec_websocket_key, key);
            req.set(boost::beast::http::field::sec_websocket_version, version);
            for (const auto& [name, value] : request.extra_headers) req.insert(name, value);
        }));
        ws.async_handshake(response, request.host_header, url.target, [&](beast::error_code e) {
            ec = e;
            done = true;
        });
    });
    if (!s.run_until([&] { return done; }, deadline)) throw fail("WebSocket handshake timed out");
    if (ec) {
        // A declined upgrade with a redirect status and a Location header returns nullptr and
        // fills `redirect`, which open follows. Any other declined status fails with the status
        // code and its reason.
        if (ec == websocket::error::upgrade_declined) {
            const int status = response.result_int();
            const auto location = response.find(boost::beast::http::field::location);
            if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
                location != response.end()) {
                s.drop_tcp();
                redirect = std::string(location->value());
                return nullptr;
            }
            throw fail(fmt::format("HTTP error: {} {}", response.result_int(), std::string(response.reason())));
        }
        throw fail(ec.message());
    }

    s.with_ws([&](auto& ws) {
        // Records pings and pongs so that read can report them while its read stays pending. Close
        // is left out because it ends the read with websocket::error::closed.
        ws.control_callback([&s](websocket::frame_type kind, beast::string_view) {
            if (kind != websocket::frame_type::close) s.control_seen = kind;
        });
        // Messages larger than 64 MiB fail the read.
        ws.read_message_max(64 * 1024 * 1024);
    });
    return std::unique_ptr<StreamSocket>(new StreamSocket(std::move(impl)));
}

void StreamSocket::set_read_timeout(std::chrono::milliseconds timeout) { impl_->read_timeout = timeout; }

void StreamSocket::set_keepalive(std::chrono::milliseconds idle, std::chrono::milliseconds interval) {
    // Rounds up to whole seconds with a minimum of 1: 1500 ms gives 2, and 0 gives 1. Three
    // unanswered probes then end the connection at the TCP level.
    const auto seconds = [](std::chrono::milliseconds value) {
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, (value.count() + 999) / 1000));
    };
    const int fd = impl_->tcp().socket().native_handle();
    const int on = 1, count = 3, idle_s = seconds(idle), interval_s = seconds(interval);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

void StreamSocket::ping() {
    Impl& s = *impl_;
    // No ping is sent while one is still being written, or after close or a terminal result.
    if (s.ping_pending || s.closed || s.terminal) return;
    s.ping_pending = true;
    // The completion handler runs, and the flag clears, only inside a later run_until in read or
    // close.
    s.with_ws([&s](auto& ws) { ws.async_ping({}, [&s](beast::error_code) { s.ping_pending = false; }); });
}

StreamRead StreamSocket::read() {
    Impl& s = *impl_;
    if (s.terminal) return *s.terminal;
    // Once woken, reads return Interrupted without touching the socket.
    if (s.waker->woken()) return {StreamReadKind::Interrupted, {}};
    // A read that timed out stays outstanding and is continued by the next call, so the buffer is
    // cleared only when a new read starts.
    if (!s.read_pending) {
        s.buffer.clear();
        s.read_done = false;
        s.read_pending = true;
        s.with_ws([&](auto& ws) {
            ws.async_read(s.buffer, [&s](beast::error_code e, std::size_t) {
                s.read_ec = e;
                s.read_done = true;
            });
        });
    }
    // Reset so that only control frames arriving during this wait are reported.
    s.control_seen.reset();
    const auto deadline = Clock::now() + s.read_timeout;
    const bool done =
        s.run_until([&] { return s.read_done || s.control_seen.has_value() || s.waker->woken(); }, deadline);
    if (!done) return {StreamReadKind::TimedOut, {}};
    // Neither a message nor a control frame arrived, so the wait ended on the waker.
    if (!s.read_done && !s.control_seen) return {StreamReadKind::Interrupted, {}};
    // A control frame is reported while the message read stays pending; the next call continues
    // that same read.
    if (!s.read_done) {
        const bool ping = *s.control_seen == websocket::frame_type::ping;
        return {ping ? StreamReadKind::Ping : StreamReadKind::Pong, {}};
    }

    s.read_pending = false;
    // A Close frame from the server is reported as Close, and the stored result makes every later
    // read repeat it.
    if (s.read_ec == websocket::error::closed) {
        // The server's own words, when its Close frame carried any.
        s.terminal = StreamRead{StreamReadKind::Close, s.with_ws([](auto& ws) {
            const auto& words = ws.reason().reason;
            return std::string(words.data(), words.size());
        })};
        return *s.terminal;
    }
    // End of stream, or TLS truncation, means the TCP connection ended without a Close frame.
    if (s.read_ec == asio::error::eof || s.read_ec == asio::ssl::error::stream_truncated) {
        s.terminal = StreamRead{StreamReadKind::Error, kBrokerClosedReason};  // TCP ended without a Close frame
        return *s.terminal;
    }
    if (s.read_ec) {
        s.terminal = StreamRead{StreamReadKind::Error, s.read_ec.message()};
        return *s.terminal;
    }
    const bool text = s.with_ws([](auto& ws) { return ws.got_text(); });
    StreamRead message{text ? StreamReadKind::Text : StreamReadKind::Binary, beast::buffers_to_string(s.buffer.data())};
    // The buffer grows to the largest message and would keep that size for the connection's life: the order
    // list of a big account at synchronisation is megabytes, the messages after it are small.
    s.buffer.clear();
    // Past kKeptReadBuffer, the cleared buffer gives its memory back; a smaller capacity is kept
    // for the next message.
    if (s.buffer.capacity() > kKeptReadBuffer) s.buffer.shrink_to_fit();
    return message;
}

std::size_t StreamSocket::read_buffer_capacity() const { return impl_->buffer.capacity(); }

void StreamSocket::close(std::chrono::milliseconds bound) {
    Impl& s = *impl_;
    // A second close does nothing.
    if (s.closed) return;
    s.closed = true;
    const auto deadline = Clock::now() + bound;
    // A ping still being written must finish first: the library allows one ping or close at a time.
    const bool ping_done = s.run_until([&] { return !s.ping_pending; }, deadline);
    const bool open = s.with_ws([](auto& ws) { return ws.is_open(); });
    // A Close frame is written only when the stream is open and no ping is still pending;
    // otherwise the TCP connection is simply dropped.
    if (open && ping_done) {
        bool done = false;
        s.with_ws([&](auto& ws) {
            ws.async_close(websocket::close_reason{}, [&done](beast::error_code) { done = true; });
        });
        // The outcome of this wait is not checked, because the TCP connection is dropped next in
        // either case.
        s.run_until([&] { return done; }, deadline);
    }
    s.drop_tcp();
    // From here, a read returns this Error unless a Close or an error was already recorded.
    if (!s.terminal) s.terminal = StreamRead{StreamReadKind::Error, "connection closed"};
}

}  // namespace tallomir
