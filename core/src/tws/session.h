#pragma once
// One TWS connection: the socket, the reader thread and the routing tables behind tws::Client.

#include "tws/client.h"
#include "tws/subscription.h"
#include "tws/types.h"
#include "tws/wire.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tallomir::tws::detail {

TwsError not_connected_error();

class Session : public std::enable_shared_from_this<Session> {
public:
    explicit Session(Timings timings);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // TCP connect, hello, version check, startApi, then waits for 15 and 9. Throws TwsError.
    void open(const std::string& host, std::uint16_t port, std::int32_t client_id);
    // Sends what is queued first (bounded by timings().close_flush) unless `flush` is false.
    void close(bool flush = true);
    bool connected() const { return connected_.load(); }
    std::optional<ConnectionEnd> connection_end() const;

    const Timings& timings() const { return timings_; }
    int server_version() const { return server_version_; }
    const std::string& connection_time() const { return connection_time_; }
    std::int32_t client_id() const { return client_id_; }
    std::vector<std::string> accounts() const;

    std::int64_t next_id();

    std::vector<std::string> managed_accounts(Deadline deadline);
    std::int64_t current_time(Deadline deadline);
    Subscription<AccountSummaryItem> account_summary(const std::string& group, const std::string& tags,
                                                     Deadline slot_deadline);
    Subscription<PositionRow> positions(Deadline slot_deadline, std::uint64_t* asked);
    Subscription<OpenOrdersItem> all_open_orders(Deadline slot_deadline);
    std::vector<Execution> executions(const ExecutionFilter& filter, Deadline deadline);
    Subscription<OrderUpdate> order_updates();
    Subscription<PnL> pnl(const std::string& account, const std::string& model_code);
    void place_order(OrderId order_id, const Contract& contract, const Order& order);
    PlaceOutcome place_order(OrderId order_id, const Contract& contract, const Order& order,
                             Deadline first_word_deadline);
    Subscription<CancelReply> cancel_order(OrderId order_id);
    std::vector<ContractDescription> matching_symbols(const std::string& pattern, Deadline deadline);
    std::vector<ContractDetails> contract_details(const Contract& contract, Deadline deadline);

private:
    enum class Phase { Connecting, AwaitVersion, AwaitStart, Ready, Failed, Closed };

    // Streams answered by request id.
    struct RequestRoutes {
        std::map<RequestId, std::shared_ptr<Stream<AccountSummaryItem>>> summaries;
        std::map<RequestId, std::shared_ptr<Stream<PnL>>> pnls;
        std::map<RequestId, std::shared_ptr<Stream<std::vector<ContractDescription>>>> symbols;
        std::map<RequestId, std::shared_ptr<Stream<ContractDetails>>> details;
        std::map<RequestId, std::shared_ptr<Stream<Execution>>> executions;
    };

    // Sending (any thread): hands the bytes to the io thread; throws NotConnected when gone.
    void send(std::string bytes);
    void send_if_connected(std::string bytes) noexcept;
    void start_write();
    void finish_sending();    // io thread: ends our side once the queue is written
    void shut_down_socket();  // io thread

    // Reader (io thread).
    void start_read();
    void on_payload(const std::string& payload);
    void on_handshake_frame(const std::vector<std::string>& fields);
    void dispatch(int id, std::vector<std::string> fields);
    void on_error_message(const Notice& notice);
    void on_order_message(const OrderUpdate& item, OrderId order_id, bool is_status);
    void broadcast_update(const OrderUpdate& item);
    void raise_next_id(std::int64_t id);
    void fail_handshake(TwsError error);
    // Keep-alive (io thread): probes a silent connection and ends it when the probe goes unanswered.
    void start_keep_alive();
    void arm_keep_alive(std::chrono::steady_clock::duration wait);
    void on_keep_alive_timer();
    // Marks the connection lost for `reason` and shuts the socket; the reader then ends everything.
    void drop_connection(const std::string& reason);
    // Ends every route; idempotent. The first reason and cause stay.
    void end_connection(const std::string& reason, ConnectionEnd::Cause cause = ConnectionEnd::Cause::Failed);
    void note_end(const std::string& reason, ConnectionEnd::Cause cause);

    // Serialised requests (positions, open orders, account summary): one at a time.
    void wait_for_slot(bool& busy, Deadline deadline, const char* what);

    Timings timings_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    std::thread reader_;
    std::mutex close_mutex_;  // close() may be called from several threads at once
    std::array<char, 65536> read_buffer_{};
    wire::FrameBuffer frames_;  // io thread only

    std::atomic<bool> connected_{false};
    std::atomic<std::int64_t> next_id_{1};
    std::int32_t client_id_ = 0;
    int server_version_ = 0;
    std::string connection_time_;

    // Write queue (io thread only).
    std::deque<std::string> write_queue_;
    bool writing_ = false;
    bool closing_ = false;  // close() asked: end our side once the queue is written
    boost::asio::steady_timer close_flush_timer_;
    boost::asio::steady_timer keep_alive_timer_;
    std::chrono::steady_clock::time_point last_read_{};          // io thread only
    std::optional<std::chrono::steady_clock::time_point> probe_sent_;  // io thread only

    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable state_changed_;
    Phase phase_ = Phase::Connecting;
    std::optional<TwsError> handshake_failure_;
    std::optional<Notice> handshake_notice_;  // last error message seen while starting
    bool got_accounts_ = false;
    bool got_next_id_ = false;
    std::vector<std::string> accounts_;
    std::string end_reason_;
    std::optional<ConnectionEnd::Cause> end_cause_;

    RequestRoutes routes_;
    std::vector<std::shared_ptr<Stream<std::vector<std::string>>>> account_waiters_;
    std::vector<std::shared_ptr<Stream<std::int64_t>>> time_waiters_;
    std::shared_ptr<Stream<PositionRow>> positions_;
    std::shared_ptr<Stream<OpenOrdersItem>> open_orders_;
    bool positions_busy_ = false;
    bool open_orders_busy_ = false;
    // Open-orders requests sent whose openOrderEnd has not come (one given up at its deadline is still
    // answered by TWS, later), and whether none was due when the running one went out: only then is what
    // comes until the next end that request's own whole answer.
    int open_orders_ends_due_ = 0;
    bool open_orders_answer_own_ = true;
    bool summary_busy_ = false;
    std::vector<std::weak_ptr<Stream<OrderUpdate>>> order_updates_;
    std::multimap<OrderId, std::shared_ptr<Stream<CancelReply>>> cancels_;
    // Placed orders waiting for TWS's word on them: their statuses, open orders and notices.
    std::map<OrderId, std::shared_ptr<Stream<OrderUpdate>>> first_words_;
};

}  // namespace tallomir::tws::detail
