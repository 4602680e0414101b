#pragma once
// The stream side of the fake DXtrade back end: the WebSocket endpoint /client/connector.
//
// Frames follow the Atmosphere framing with message-size tracking: parts joined with "|", each envelope
// `{"type":T,"accountId":...,"body":...}` preceded by its length, the connection's tracking id (a UUID)
// in the first frame. Each accepted connection runs a script on its own thread (the fake's connection
// thread); the default script sends the account synchronisation (INSTRUMENTS, ACCOUNT_METRICS,
// POSITIONS, ORDERS, then ACCOUNTS, naming the back end's current account) and then keeps the stream
// open. Everything the client sends (data frames, pings, pongs, its Close frame) is recorded per connection.
//
// Declare the FakeStream after the FakeDxTrade it serves, so that it ends its connections first.

#include "fake_dxtrade.h"
#include "fake_quotes.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tallomir::fake {

// An envelope as the back end writes it: {"type":T,"accountId":A,"body":B} (accountId left out when null).
std::string stream_envelope(const std::string& type, const nlohmann::json& account_id, const nlohmann::json& body);
// One frame of several messages: "len|msg|len|msg".
std::string stream_frame(const std::vector<std::string>& messages);

// What the client did on one stream connection.
struct ClientFrame {
    enum class Kind { Text, Binary, Ping, Pong, Close };
    Kind kind;
    std::string data;
    std::optional<std::uint16_t> close_code;  // Close only: absent when the Close frame had no payload
};

struct StreamConnectionLog {
    RecordedRequest handshake;      // the upgrade request as it arrived
    std::string tracking_id;        // what the default script announced
    std::vector<ClientFrame> received;
    bool client_closed = false;     // the client sent a Close frame
    bool ended = false;             // the connection is gone
};

// The account data that the default synchronisation reports. Keys of the maps are account ids.
struct FakeAccountBook {
    std::set<std::string> live_accounts;                // accounts with paperMoney false (others true)
    nlohmann::json instruments = nlohmann::json::array();
    std::map<std::string, nlohmann::json> metrics;      // allMetrics objects
    std::map<std::string, nlohmann::json> positions;    // arrays
    std::map<std::string, nlohmann::json> orders;       // arrays
    bool send_accounts = true;                          // false: the synchronisation never names accounts

    // A small book for trials: a few instruments, positions and orders for every account.
    static FakeAccountBook sample(const std::vector<std::string>& accounts);
};

class FakeStream;

// One accepted stream connection, driven by a script on the connection's thread.
class StreamSession {
public:
    std::size_t index() const { return index_; }  // 0 for the first connection of the fake
    const RecordedRequest& handshake() const;

    // False once the connection is gone (client closed, error, or the fake stops).
    bool send_text(const std::string& frame);
    bool send_binary(const std::string& data);
    bool send_ping();
    bool close_stream();  // a server close (code 1000)
    void drop();          // the TCP connection is closed without a Close frame
    // From now on the connection passes no bytes either way, as after a network drop: the TCP connection
    // stays open, nothing is sent, the client's frames (pings included) are neither read nor answered.
    // Later sends fail; pause() goes on until the fake stops.
    void black_hole();
    // Waits, recording what the client sends; false when the connection ended or the fake stops.
    bool pause(std::chrono::milliseconds duration);
    // The default synchronisation frames: tracking id, then the account book for the current account.
    void send_sync(const std::string& tracking_id);
    std::string tracking_id() const;

    struct State;

private:
    friend class FakeStream;
    bool black_holed() const;
    StreamSession(FakeStream& owner, std::size_t index, std::shared_ptr<State> state);

    FakeStream& owner_;
    std::size_t index_;
    std::shared_ptr<State> state_;
};

class FakeStream {
public:
    using Script = std::function<void(StreamSession&)>;

    explicit FakeStream(FakeDxTrade& server, FakeAccountBook book = {});
    ~FakeStream();
    FakeStream(const FakeStream&) = delete;
    FakeStream& operator=(const FakeStream&) = delete;

    // Scripts for the next connections, one each, in order; then the default script.
    void script_next(Script script);
    void set_default_script(Script script);
    // The default: sync, then keep the stream open, announce account switches made through the REST
    // route (ACCOUNT_SWITCHED with the new account's metrics, positions and orders) and send a QUOTE frame
    // whenever the quotes change.
    void default_script(StreamSession& session);
    // The quotes (sample_quotes() at first) take a step of their walk this often (0: they stay).
    void set_quote_period(std::chrono::milliseconds period);
    // Sets the quote of one symbol, as the market moving there would: every open stream reports it, and with
    // the order echo on, the working orders it reaches fill.
    void set_quote(const std::string& symbol, FakeQuote quote);
    FakeQuotes quotes() const;
    // The default script also reports what follows from every request the back end acts on from then on, as
    // fake_order_echo.h describes (orders working or filled at the quote, positions moved by fills, cancelled
    // orders, closed positions) and from every later move of the quotes (working limit orders they reach
    // fill), and keeps it in the book for later synchronisations.
    void set_order_echo(bool echo);

    FakeAccountBook book() const;
    void set_book(FakeAccountBook book);

    std::size_t connection_count() const;
    bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const;
    StreamConnectionLog log(std::size_t index) const;
    // Waits until the client closed connection `index` (sent Close) or the connection ended.
    bool wait_for_end(std::size_t index, std::chrono::milliseconds timeout) const;

    // The frame list of one synchronisation for `account` (the back end's current account).
    std::vector<std::string> sync_frames(const std::string& tracking_id) const;
    // The frames that announce a switch to `account`.
    std::vector<std::string> switch_frames(const std::string& account) const;

private:
    friend class StreamSession;
    template <typename Stream>
    void serve(Stream stream, FakeDxTrade::Request request);
    bool stopping() const;
    void changed();
    // Applies the back end's actions not yet applied to the book (each once, whichever session comes first),
    // at the quotes of the moment.
    void apply_actions();
    // With the order echo on, applies the actions taken before the quotes move, then fills what they reach.
    void move_quotes(const std::function<void(FakeQuotes&)>& move);
    // Takes a step of the walk when the quote period has passed since the last (whichever session comes first).
    void walk_quotes();
    // Sends the quotes when they changed since `quotes_sent`, and with `reported` the reports from the
    // `*reported`-th on (both advanced); false when the connection is gone.
    bool report_changes(StreamSession& session, std::size_t& quotes_sent, std::size_t* reported);

    FakeDxTrade& server_;
    struct Runner;
    std::unique_ptr<Runner> runner_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    FakeAccountBook book_;
    std::deque<Script> scripts_;
    Script default_script_;
    std::chrono::milliseconds quote_period_{0};
    FakeQuotes quotes_ = sample_quotes();
    std::size_t quote_changes_ = 0;  // how often the quotes changed (a session sends them when it differs)
    int quote_steps_ = 0;            // steps of the walk taken
    std::chrono::steady_clock::time_point next_quote_step_{};
    bool order_echo_ = false;
    std::size_t applied_ = 0;           // actions of the server applied to the book
    // The frames that report what changed the book, in order: one for each applied action ("" for none)
    // and one for each move of the quotes that filled orders.
    std::vector<std::string> reports_;
    std::vector<std::shared_ptr<StreamSession::State>> sessions_;
    std::size_t active_ = 0;
    bool stopping_ = false;
};

}  // namespace tallomir::fake
