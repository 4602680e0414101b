#pragma once
// A fake DXtrade web-trading back end on 127.0.0.1 for tests and trials.
//
// It speaks HTTPS (a throw-away CA and server certificate minted at start) or plain HTTP, serves the
// page load, the login and the REST routes of the DXtrade web API, records every request exactly as it
// arrived (header lines in order, duplicates kept) and lets a test script the answer of any route.
// WebSocket upgrade requests (any path) are handed to an upgrade handler, which owns the connection from
// then on; the stream side of the fake lives in fake_stream.{h,cpp}.
//
// One thread accepts, one thread serves each connection (keep-alive). Routes are named by their path
// after the base path, e.g. "/api/orders/single".

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tallomir::fake {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// One request as the fake received it.
struct RecordedRequest {
    std::string method;  // "GET", "POST", ...
    std::string target;  // path and query exactly as sent
    HeaderLines headers; // names as sent, values without surrounding blanks, in order, duplicates kept
    std::string body;
    bool websocket_upgrade = false;
    std::chrono::steady_clock::time_point received;  // when its last byte had been read

    std::string path() const;   // target before "?"
    std::string query() const;  // target after "?" ("" when none)
    // The value of a query parameter, percent-decoded ("+" stays "+"); nullopt when absent.
    std::optional<std::string> query_param(std::string_view name) const;
    // Every value of a header, names compared without regard to case, in arrival order.
    std::vector<std::string> header_values(std::string_view name) const;
    std::vector<std::string> header_names() const;
};

// A scripted answer for one route.
struct Answer {
    int status = 200;
    std::string body;
    HeaderLines headers;  // sent in this order; Content-Type defaults to application/json when absent
    bool gzip = false;    // compress the body and send Content-Encoding: gzip
    std::chrono::milliseconds delay{0};  // wait this long before answering
    bool drop_connection = false;        // close the connection without answering
    // Act on the request as the route does (an order is taken), then close without any answer byte.
    bool act_then_drop = false;
    // Written as they are instead of an answer, then the connection closes (a cut or broken answer).
    std::optional<std::string> raw_reply = std::nullopt;
    // Act on the request as the route does, then send this answer in its place (what a gateway in front of
    // the back end gives when the back end took the request and its answer went astray).
    bool act_first = false;
    // Only this many bytes of the body go out, after the whole header block (which gives the full length);
    // then the connection closes.
    std::optional<std::size_t> body_cut_to = std::nullopt;
    // The route acts and answers as usual, with this answer's delay and cut.
    bool route_answer = false;

    // The route's own answer, cut after `bytes` bytes of its body.
    static Answer route_answer_cut(std::size_t bytes) {
        Answer answer;
        answer.route_answer = true;
        answer.body_cut_to = bytes;
        return answer;
    }
    // The route acts, then this status and body are sent instead of its answer.
    static Answer after_acting(int status, std::string body, HeaderLines headers = {}) {
        Answer answer{status, std::move(body), std::move(headers)};
        answer.act_first = true;
        return answer;
    }

    static Answer json(int status, std::string body) { return Answer{status, std::move(body), {}, false, {}, false}; }
    static Answer redirect(int status, std::string location) {
        return Answer{status, "", {{"Location", std::move(location)}}, false, {}, false};
    }
};

// An order that the back end took (the order route accepted it), as the stream would report it.
struct TakenOrder {
    std::int64_t order_id = 0;
    std::string account_id;
    nlohmann::json body;  // the order request's JSON
};

// A request the back end acted on, in the order it acted: an order taken, a cancel or a position close asked
// for. The stream reports what follows from each (fake_stream.h).
struct BackEndAction {
    enum class Kind { Order, Cancel, ClosePosition };
    Kind kind = Kind::Order;
    // The order taken; for a close, the account and the id of the closing order; for a cancel, the account.
    TakenOrder order;
    std::string order_chain_id;  // Cancel
    std::string position_code;   // ClosePosition
    std::string symbol;          // ClosePosition
};

struct FakeDxTradeOptions {
    bool tls = true;
    std::string base_path;  // "" or a prefix such as "/dxweb" (no trailing "/")
    std::vector<std::string> certificate_names = {"127.0.0.1", "localhost"};
    std::string username = "trader";
    std::string password = "secret";
    std::string csrf_token = "4f9c1e2a-csrf-7d3b";
    bool require_session = true;  // /api/* (except login) needs the session cookie, else 401
    bool require_csrf = true;     // /api/* (except login) needs the X-CSRF-Token of the page, else 403
    std::vector<std::string> accounts = {"default:1001", "default:1002"};
    std::string current_account = "default:1001";
};

class FakeDxTrade {
public:
    using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    // Called on the connection's own thread after the TLS handshake and the request read; the handler
    // does the WebSocket accept itself. It must return once `stopping()` is true.
    using UpgradeHandler = std::function<void(TlsStream stream, Request request)>;
    // The same for a fake started with tls = false.
    using PlainUpgradeHandler = std::function<void(boost::beast::tcp_stream stream, Request request)>;

    explicit FakeDxTrade(FakeDxTradeOptions options = {});
    ~FakeDxTrade();
    FakeDxTrade(const FakeDxTrade&) = delete;
    FakeDxTrade& operator=(const FakeDxTrade&) = delete;

    std::uint16_t port() const { return port_; }
    std::string origin() const;    // "https://127.0.0.1:PORT"
    std::string base_url() const;  // origin() + base_path
    const std::string& ca_pem() const { return ca_pem_; }  // empty for a plain fake
    const FakeDxTradeOptions& options() const { return options_; }

    void set_upgrade_handler(UpgradeHandler handler);
    void set_plain_upgrade_handler(PlainUpgradeHandler handler);

    // Queue a one-shot answer for `method` + `path` (path after the base path; "/" is the page). Queued
    // answers are used in order before the route's built-in behaviour.
    void script(const std::string& method, const std::string& path, Answer answer);
    // Answer every later request of that route this way (until cleared with clear_scripts()).
    void always(const std::string& method, const std::string& path, Answer answer);
    void clear_scripts();

    std::vector<RecordedRequest> requests() const;
    // Requests whose path (after the base path) equals `path`.
    std::vector<RecordedRequest> requests_to(const std::string& path) const;
    void clear_requests();
    // Waits until at least `count` requests were recorded; false on time-out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

    // A fresh logged-in session, as a successful login would give it: (cookie name, cookie value).
    std::pair<std::string, std::string> new_session();
    static constexpr const char* kSessionCookie = "DXSESSION";
    bool is_session_cookie_header(std::string_view cookie_header) const;

    std::string current_account() const;
    void set_current_account(const std::string& account_id);
    // Instruments known to suggest, instrument info and the order routes (objects shaped as the DXtrade
    // instrument JSON): an order for a symbol without one is refused with 400.
    void set_instruments(nlohmann::json instruments);

    // Orders taken so far, in order (also those taken by an act_then_drop answer).
    std::vector<TakenOrder> taken_orders() const;
    // The requests acted on (orders, cancels, closes), from the `first`-th on.
    std::vector<BackEndAction> actions_since(std::size_t first) const;

    // TCP connections accepted so far (a client that reuses its connection opens only one).
    std::size_t connections_accepted() const;

    bool stopping() const;
    void stop();  // stops accepting, ends open connections and joins every thread; idempotent

private:
    struct Impl;
    template <typename Stream>
    friend struct ConnectionServer;

    void accept_loop();
    void serve(int fd_hint, boost::asio::ip::tcp::socket socket);
    Answer answer_for(const RecordedRequest& request, const std::string& route);
    Answer builtin_answer(const RecordedRequest& request, const std::string& route);
    std::string route_of(const std::string& path) const;
    bool has_upgrade_handler(bool tls) const;
    bool has_session(const RecordedRequest& request) const;
    bool has_instrument(const std::string& symbol) const;
    std::string next_token();
    std::int64_t next_id();
    void record(RecordedRequest request);
    void act(BackEndAction action);
    bool sleep_unless_stopping(std::chrono::milliseconds delay);

    FakeDxTradeOptions options_;
    std::string ca_pem_;
    std::uint16_t port_ = 0;
    std::unique_ptr<Impl> impl_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<RecordedRequest> requests_;
    std::map<std::string, std::deque<Answer>> scripted_;
    std::map<std::string, Answer> standing_;
    std::set<std::string> sessions_;
    std::string current_account_;
    nlohmann::json instruments_;
    std::vector<TakenOrder> taken_orders_;
    std::vector<BackEndAction> actions_;
    UpgradeHandler upgrade_handler_;
    PlainUpgradeHandler plain_upgrade_handler_;
    std::set<int> open_fds_;
    std::map<std::uint64_t, std::thread> threads_;  // connection threads by number
    std::vector<std::uint64_t> finished_;           // connection threads that have ended, to be joined
    std::uint64_t connections_ = 0;
    std::thread accept_thread_;
    std::uint64_t next_id_ = 1;
};

}  // namespace tallomir::fake
