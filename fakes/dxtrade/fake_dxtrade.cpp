/*
 * A loopback HTTP or HTTPS server for tests that records every request and answers it from scripts
 * or built-in routes. The constructor binds a loopback port and starts accept_loop, which gives
 * each connection its own numbered thread. ConnectionServer parses requests with Beast on that
 * thread, records them, picks an answer through answer_for and writes it; the answer may be
 * delayed, gzipped, cut short, sent as raw bytes or dropped. A WebSocket upgrade is passed, stream
 * and request, to the registered handler for that transport. Shared state sits under mutex_;
 * changed_ wakes request waiters and interrupts answer delays when stop runs.
 */
#include "fake_dxtrade.h"

#include "fake_routes.h"
#include "loopback_acceptor.h"
#include "test_certificates.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <sys/socket.h>

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <sstream>

namespace tallomir::fake {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// io is never run because every socket call is synchronous. tls is loaded with certificates only
// when options_.tls is set.
struct FakeDxTrade::Impl {
    asio::io_context io;  // executor for the synchronous sockets; never run
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
};

namespace {

bool iequals(std::string_view a, std::string_view b) {
    // Characters are cast to unsigned char before tolower, because passing a negative char to it
    // is undefined.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Returns -1 for anything but a hex digit; percent_decode checks this before decoding.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// windowBits 15 + 16 asks zlib for a gzip wrapper rather than a zlib one. The output is sized from
// deflateBound plus slack, so one Z_FINISH call fits it all; the result is then trimmed to
// total_out.
std::string gzip(const std::string& text) {
    z_stream zs{};
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, text.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string random_hex(std::size_t length) {
    // Each thread gets its own engine, so connection threads never share one. Each output
    // character is one of 16 digits.
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += digits[engine() % 16];
    return out;
}

}  // namespace

// "%41" becomes 'A'. A '%' without two hex digits after it, as in "%4" or "%zz", is copied as it
// stands, and '+' is left as '+'.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Everything before '?'; with no '?', find gives npos and the whole target is kept.
std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

std::string RecordedRequest::query() const {
    auto mark = target.find('?');
    return mark == std::string::npos ? "" : target.substr(mark + 1);
}

// Splits the query on '&' and compares each decoded key with name; the first match wins. A key
// with no '=' yields an empty string, and a missing key or an empty query yields nullopt. After
// the last part, start passes q.size() and the loop ends.
std::optional<std::string> RecordedRequest::query_param(std::string_view name) const {
    std::string q = query();
    std::size_t start = 0;
    while (start <= q.size() && !q.empty()) {
        std::size_t end = q.find('&', start);
        if (end == std::string::npos) end = q.size();
        std::string_view part(q.data() + start, end - start);
        std::size_t eq = part.find('=');
        std::string_view key = part.substr(0, eq);
        if (percent_decode(key) == name) {
            return eq == std::string_view::npos ? std::string() : percent_decode(part.substr(eq + 1));
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Matches names case-insensitively and returns every repeat, in the order received.
std::vector<std::string> RecordedRequest::header_values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [key, value] : headers)
        if (iequals(key, name)) out.push_back(value);
    return out;
}

std::vector<std::string> RecordedRequest::header_names() const {
    std::vector<std::string> out;
    for (const auto& header : headers) out.push_back(header.first);
    return out;
}

// Serves one connection, TLS or plain, until it closes, the fake stops or an upgrade takes it over.
template <typename Stream>
struct ConnectionServer {
    FakeDxTrade& fake;
    Stream& stream;

    // Returns the request when it is a WebSocket upgrade that a handler should take.
    std::optional<FakeDxTrade::Request> run() {
        // Kept across loop turns, so bytes read past one request stay for the next parse.
        beast::flat_buffer buffer;
        for (;;) {
            // A new parser for each request, since a Beast parser handles one message. Bodies up
            // to 64 MiB are accepted.
            http::request_parser<http::string_body> parser;
            parser.body_limit(64 * 1024 * 1024);
            beast::error_code ec;
            http::read(stream, buffer, parser, ec);
            // The time is taken right after the read, before recording or any answer delay.
            const auto received = std::chrono::steady_clock::now();
            if (ec) return std::nullopt;
            FakeDxTrade::Request request = parser.release();

            RecordedRequest recorded;
            recorded.received = received;
            recorded.method = std::string(request.method_string());
            recorded.target = std::string(request.target());
            for (const auto& field : request) recorded.headers.emplace_back(field.name_string(), field.value());
            recorded.body = request.body();
            recorded.websocket_upgrade = beast::websocket::is_upgrade(request);
            const std::string route = fake.route_of(recorded.path());
            fake.record(recorded);

            // The request is handed over only if a handler exists for this transport; otherwise
            // the upgrade gets the 404 below.
            if (recorded.websocket_upgrade && fake.has_upgrade_handler(std::is_same_v<Stream, FakeDxTrade::TlsStream>)) return request;

            Answer answer = recorded.websocket_upgrade ? Answer::json(404, "{\"error\":\"no stream here\"}")
                                                       : fake.answer_for(recorded, route);
            // The delay is cut short by stop, and then the connection ends without a reply.
            if (!fake.sleep_unless_stopping(answer.delay)) return std::nullopt;
            if (answer.drop_connection) return std::nullopt;
            // Raw bytes go out as given, and the connection closes after them.
            if (answer.raw_reply) {
                beast::error_code ignored;
                asio::write(stream, asio::buffer(*answer.raw_reply), ignored);
                return std::nullopt;
            }
            // A cut body is never sent as keep-alive. The connection closes after a reply if the
            // client did not ask for keep-alive or the body was cut.
            if (!write_answer(answer, request.keep_alive() && !answer.body_cut_to)) return std::nullopt;
            if (!request.keep_alive() || answer.body_cut_to) return std::nullopt;
        }
    }

    // Content-Type defaults to JSON only for a non-empty body. prepare_payload sets Content-Length
    // from the final body, so a gzipped answer declares its compressed size. With body_cut_to, the
    // header still declares the full length but only the first N bytes are sent: cut to 10 of 100,
    // the client gets 10 bytes and a close. The function then returns false.
    bool write_answer(const Answer& answer, bool keep_alive) {
        http::response<http::string_body> response;
        response.version(11);
        response.result(static_cast<unsigned>(answer.status));
        bool has_type = false;
        for (const auto& [name, value] : answer.headers) {
            response.insert(name, value);
            if (iequals(name, "Content-Type")) has_type = true;
        }
        if (!has_type && !answer.body.empty()) response.set(http::field::content_type, "application/json");
        if (answer.gzip) {
            response.set(http::field::content_encoding, "gzip");
            response.body() = gzip(answer.body);
        } else {
            response.body() = answer.body;
        }
        response.keep_alive(keep_alive);
        response.prepare_payload();
        beast::error_code ec;
        if (answer.body_cut_to) {
            std::ostringstream header;
            header << response.base();
            const std::string bytes = header.str() + response.body().substr(0, *answer.body_cut_to);
            asio::write(stream, asio::buffer(bytes), ec);
            return false;
        }
        http::write(stream, response, ec);
        return !ec;
    }
};

// Certificates are minted and loaded before anything listens. The port is bound before the accept
// thread starts, so port_ is set once the constructor returns.
FakeDxTrade::FakeDxTrade(FakeDxTradeOptions options)
    : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
    current_account_ = options_.current_account;
    instruments_ = default_instruments();
    if (options_.tls) {
        TestCertificates certs = mint_test_certificates(options_.certificate_names);
        ca_pem_ = certs.ca_pem;
        impl_->tls.use_certificate_chain(asio::buffer(certs.server_chain_pem));
        impl_->tls.use_private_key(asio::buffer(certs.server_key_pem), asio::ssl::context::pem);
    }
    port_ = listen_on_loopback(impl_->acceptor);
    accept_thread_ = std::thread([this] { accept_loop(); });
}

FakeDxTrade::~FakeDxTrade() { stop(); }

// The host is always 127.0.0.1.
std::string FakeDxTrade::origin() const {
    return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string FakeDxTrade::base_url() const { return origin() + options_.base_path; }

// serve copies the handler under the lock at upgrade time, so it can be replaced while connections
// run.
void FakeDxTrade::set_upgrade_handler(UpgradeHandler handler) {
    std::lock_guard lock(mutex_);
    upgrade_handler_ = std::move(handler);
}

void FakeDxTrade::set_plain_upgrade_handler(PlainUpgradeHandler handler) {
    std::lock_guard lock(mutex_);
    plain_upgrade_handler_ = std::move(handler);
}

bool FakeDxTrade::has_upgrade_handler(bool tls) const {
    std::lock_guard lock(mutex_);
    return tls ? static_cast<bool>(upgrade_handler_) : static_cast<bool>(plain_upgrade_handler_);
}

// Queued answers are used first in, first out, per "METHOD route" key, where the route has the
// base path stripped.
void FakeDxTrade::script(const std::string& method, const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    scripted_[method + " " + path].push_back(std::move(answer));
}

// A standing answer is used whenever that key's queue is empty. Calling again replaces it.
void FakeDxTrade::always(const std::string& method, const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    standing_[method + " " + path] = std::move(answer);
}

void FakeDxTrade::clear_scripts() {
    std::lock_guard lock(mutex_);
    scripted_.clear();
    standing_.clear();
}

// Returns a copy, taken under the lock.
std::vector<RecordedRequest> FakeDxTrade::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// The argument is compared with the route, so it is written relative to the base path.
std::vector<RecordedRequest> FakeDxTrade::requests_to(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (RecordedRequest& request : requests())
        if (route_of(request.path()) == path) out.push_back(std::move(request));
    return out;
}

void FakeDxTrade::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// True once count requests have been recorded within the timeout. The wait is woken by record and
// by stop.
bool FakeDxTrade::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// The value is registered, so is_session_cookie_header accepts a cookie carrying it.
std::pair<std::string, std::string> FakeDxTrade::new_session() {
    std::string value = random_hex(32);
    std::lock_guard lock(mutex_);
    sessions_.insert(value);
    return {kSessionCookie, value};
}

// Accepts the header if any of its pairs is named kSessionCookie and carries a registered value.
bool FakeDxTrade::is_session_cookie_header(std::string_view cookie_header) const {
    std::lock_guard lock(mutex_);
    for (const std::string& pair : split_cookie_header(cookie_header)) {
        auto eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == kSessionCookie && sessions_.count(pair.substr(eq + 1)))
            return true;
    }
    return false;
}

std::string FakeDxTrade::next_token() { return random_hex(32); }

std::int64_t FakeDxTrade::next_id() {
    std::lock_guard lock(mutex_);
    // Ids are the counter plus 700000, so consecutive calls give consecutive ids.
    return static_cast<std::int64_t>(next_id_++) + 700000;
}

std::string FakeDxTrade::current_account() const {
    std::lock_guard lock(mutex_);
    return current_account_;
}

void FakeDxTrade::set_current_account(const std::string& account_id) {
    std::lock_guard lock(mutex_);
    current_account_ = account_id;
}

std::vector<TakenOrder> FakeDxTrade::taken_orders() const {
    std::lock_guard lock(mutex_);
    return taken_orders_;
}

// Index-based: a caller passes the count it has already seen. A start at or past the end gives an
// empty list.
std::vector<BackEndAction> FakeDxTrade::actions_since(std::size_t first) const {
    std::lock_guard lock(mutex_);
    if (first >= actions_.size()) return {};
    return {actions_.begin() + static_cast<std::ptrdiff_t>(first), actions_.end()};
}

void FakeDxTrade::act(BackEndAction action) {
    std::lock_guard lock(mutex_);
    // Order actions are also kept in taken_orders_.
    if (action.kind == BackEndAction::Kind::Order) taken_orders_.push_back(action.order);
    actions_.push_back(std::move(action));
}

void FakeDxTrade::set_instruments(nlohmann::json instruments) {
    std::lock_guard lock(mutex_);
    instruments_ = std::move(instruments);
}

bool FakeDxTrade::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

// Shutting down each open connection's socket breaks its blocking read, and notify_all wakes
// delays and waiters. Connections already handed to an upgrade handler are no longer in open_fds_,
// so stop waits for those handlers to return.
void FakeDxTrade::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    if (accept_thread_.joinable()) {
        ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
        accept_thread_.join();
    }
    std::map<std::uint64_t, std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // The threads are moved out under the lock and joined outside it, because each finishing
        // thread takes mutex_. A second call finds nothing left to join.
        threads.swap(threads_);
        finished_.clear();
    }
    for (auto& [number, thread] : threads) thread.join();
    beast::error_code ec;
    impl_->acceptor.close(ec);
}

std::size_t FakeDxTrade::connections_accepted() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

// Threads that have finished are joined after the next accept returns, outside the lock. A failed
// accept still reaches the stopping_ check, and connections_ counts only successful accepts.
void FakeDxTrade::accept_loop() {
    for (;;) {
        beast::error_code ec;
        tcp::socket socket(impl_->io);
        impl_->acceptor.accept(socket, ec);
        std::vector<std::thread> ended;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            for (std::uint64_t number : finished_) {
                auto it = threads_.find(number);
                if (it == threads_.end()) continue;
                ended.push_back(std::move(it->second));
                threads_.erase(it);
            }
            finished_.clear();
            if (!ec) {
                const std::uint64_t number = ++connections_;
                const int fd = socket.native_handle();
                open_fds_.insert(fd);
                // The thread owns the moved socket. After serve returns, it lists its number in
                // finished_ so accept_loop can reap it.
                threads_.emplace(number, std::thread([this, number, fd, s = std::move(socket)]() mutable {
                                     serve(fd, std::move(s));
                                     std::lock_guard done(mutex_);
                                     finished_.push_back(number);
                                 }));
            }
        }
        for (std::thread& thread : ended) thread.join();
    }
}

void FakeDxTrade::serve(int fd, tcp::socket socket) {
    // The fd is dropped as soon as the HTTP phase ends, so stop no longer shuts that socket down,
    // including when an upgrade handler takes it over.
    auto forget_fd = [&] {
        std::lock_guard lock(mutex_);
        open_fds_.erase(fd);
    };
    beast::error_code ec;
    if (options_.tls) {
        TlsStream stream(beast::tcp_stream(std::move(socket)), impl_->tls);
        stream.handshake(asio::ssl::stream_base::server, ec);
        // A failed TLS handshake ends the connection with nothing recorded.
        if (ec) return forget_fd();
        auto upgrade = ConnectionServer<TlsStream>{*this, stream}.run();
        forget_fd();
        if (!upgrade) return;
        UpgradeHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = upgrade_handler_;
        }
        // The handler is called outside the lock and runs on this connection's thread.
        handler(std::move(stream), std::move(*upgrade));
    } else {
        beast::tcp_stream stream(std::move(socket));
        auto upgrade = ConnectionServer<beast::tcp_stream>{*this, stream}.run();
        forget_fd();
        if (!upgrade) return;
        PlainUpgradeHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = plain_upgrade_handler_;
        }
        handler(std::move(stream), std::move(*upgrade));
    }
}

// With base "/api": "/api" becomes "/", "/api/orders" becomes "/orders", and "/apix" or any other
// path is returned unchanged.
std::string FakeDxTrade::route_of(const std::string& path) const {
    const std::string& base = options_.base_path;
    if (base.empty()) return path;
    if (path == base) return "/";
    if (path.rfind(base + "/", 0) == 0) return path.substr(base.size());
    return path;
}

void FakeDxTrade::record(RecordedRequest request) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    // Notified after the lock is released, waking wait_for_requests.
    changed_.notify_all();
}

bool FakeDxTrade::sleep_unless_stopping(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    // A zero delay skips the wait and only reports whether stop has begun.
    if (delay.count() > 0) changed_.wait_for(lock, delay, [&] { return stopping_; });
    return !stopping_;
}

// The queued script is tried first, then the standing answer, then the built-in route. Standing
// answers are copied, so the flags set below never change the stored one.
Answer FakeDxTrade::answer_for(const RecordedRequest& request, const std::string& route) {
    std::optional<Answer> scripted;
    {
        std::lock_guard lock(mutex_);
        const std::string key = request.method + " " + route;
        auto queued = scripted_.find(key);
        if (queued != scripted_.end() && !queued->second.empty()) {
            scripted = std::move(queued->second.front());
            queued->second.pop_front();
        } else if (auto standing = standing_.find(key); standing != standing_.end()) {
            scripted = standing->second;
        }
    }
    if (!scripted) return builtin_answer(request, route);
    // route_answer keeps the built-in reply but takes the scripted delay and cut.
    if (scripted->route_answer) {
        Answer own = builtin_answer(request, route);
        own.delay = scripted->delay;
        own.body_cut_to = scripted->body_cut_to;
        return own;
    }
    // For act_first and act_then_drop, the built-in route runs only for its effects and its reply
    // is thrown away. act_then_drop then closes the connection without any reply.
    if (scripted->act_then_drop || scripted->act_first) builtin_answer(request, route);
    if (scripted->act_then_drop) scripted->drop_connection = true;
    return *scripted;
}

}  // namespace tallomir::fake
