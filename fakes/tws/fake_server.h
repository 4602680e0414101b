#pragma once
// Inside the fake gateway: its io thread, its client connections, its script and its record.
// fake_server.cpp runs the connections and the handshake; fake_answers.cpp answers the requests.

#include "fake_messages.h"
#include "fake_tws.h"
#include "fake_wire.h"

#include <boost/asio.hpp>

#include <array>
#include <deque>
#include <functional>
#include <thread>

namespace tallomir::fake_tws {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace text {
std::int64_t to_int(const std::string& text, std::int64_t fallback = 0);
double to_double(const std::string& text);
std::string number_text(double value);
std::string field(const Fields& f, std::size_t i);
}  // namespace text

// A resting order of the fake's book.
struct BookOrder {
    PlacedOrder placed;
    std::int64_t perm_id = 0;
    int client_id = 0;
};

class FakeTws::Impl {
public:
    // One client connection; all its work happens on the io thread.
    struct Session : std::enable_shared_from_this<Session> {
        Session(Impl& owner, tcp::socket socket, int number) : owner(owner), socket(std::move(socket)), number(number) {}

        void read();
        void write(std::string bytes);
        void send(const Fields& fields) { write(frame_fields(fields)); }
        void close_after_writes();  // closes once what was queued has been written
        void close();

        Impl& owner;
        tcp::socket socket;
        int number;
        Inbox inbox;
        std::array<char, 8192> buffer{};
        enum class Stage { Prefix, Version, StartApi, Started, Closed } stage = Stage::Prefix;
        int client_id = -1;
        std::set<std::int64_t> pnl_requests;
        std::deque<std::string> out;
        bool writing = false;
        std::optional<std::size_t> send_budget;  // black hole: bytes still sent, then nothing
        bool black_holed = false;

    private:
        void write_next();
    };

    explicit Impl(Options options);
    ~Impl();

    // Connections and the handshake (fake_server.cpp).
    void accept();
    void on_session_closed(Session& s);
    void record(int session, Fields fields);
    void consume(Session& s);
    void on_hello(Session& s, const std::string& version_text);
    void on_start_api(Session& s, const Fields& f);
    void on_request(Session& s, const Fields& f);
    void each_started(std::function<void(Session&)> fn);  // runs on the io thread

    // Answers (fake_answers.cpp).
    void answer_summary(Session& s, std::int64_t req);
    void answer_positions(Session& s);
    void answer_open_orders(Session& s);
    void answer_pnl(Session& s, std::int64_t req);
    void answer_symbols(Session& s, std::int64_t req);
    void answer_contract_details(Session& s, std::int64_t req, const std::string& symbol);
    void answer_place_order(Session& s, const Fields& f);
    void answer_cancel(Session& s, std::int64_t order_id);
    void answer_executions(Session& s, const Fields& f);
    // The execution and commission report of a fill of the whole `order` at `price`, kept for the
    // executions request; the position moves with it.
    KeptExecution fill(const BookOrder& order, const std::string& price);
    void apply_fill(const BookOrder& order, double quantity, double price);
    OpenOrderSpec spec_of(const BookOrder& o, const std::string& status);
    OrderStatusSpec status_of(const BookOrder& o, const std::string& status, const std::string& filled,
                              const std::string& remaining, const std::string& avg);
    static std::int64_t con_id_of(const std::string& symbol);
    // The id nextValidId announces: never one of an order placed before (on any session) or scripted open.
    std::int64_t next_valid_id_locked() const;
    static std::string join(const std::vector<std::string>& accounts);

    Options options;
    asio::io_context io;
    tcp::acceptor acceptor;
    std::uint16_t port = 0;
    std::thread thread;
    std::vector<std::weak_ptr<Session>> sessions;  // io thread only

    mutable std::mutex mutex;  // guards the script and the record
    std::condition_variable changed;
    std::vector<Received> received;
    std::vector<PlacedOrder> placed;
    std::vector<std::string> hellos;
    std::vector<int> client_ids;
    std::set<int> connected_client_ids;
    std::set<std::int64_t> active_pnl;
    int sessions_started = 0;
    int open_sessions = 0;

    std::vector<SummaryRow> summary_rows;
    bool summary_end = true;
    std::vector<PositionSpec> positions;
    bool positions_end = true;
    std::vector<OpenOrdersEntry> open_orders;
    bool open_orders_end = true;
    std::optional<PnlSpec> pnl_first;
    std::vector<SymbolSpec> symbol_samples;
    std::optional<std::pair<int, std::string>> symbol_error;
    bool symbols_silent = false;
    std::map<std::string, std::vector<ContractDetailsSpec>> details;
    bool details_silent = false;
    OrderReaction order_reaction = OrderReaction::Auto;
    std::string fill_price = "187.5";
    std::pair<int, std::string> order_notice{10349, "Order TIF was set to DAY based on order preset."};
    CancelReaction cancel_reaction = CancelReaction::Auto;
    std::map<int, std::pair<int, std::string>> failing;
    std::set<int> unanswered;
    std::optional<std::size_t> black_hole_after;  // for sessions accepted later
    std::map<std::int64_t, BookOrder> book;
    std::vector<KeptExecution> executions;  // the day's, in the order they happened
    std::int64_t next_perm_id = 1000000;
};

}  // namespace tallomir::fake_tws
