#pragma once
// Scripted stand-ins for what the connection commands talk to: a broker, its event stream, and a window
// that records what the page would receive.

#include "broker.h"
#include "error.h"
#include "gui_state.h"
#include "shell/app_core.h"
#include "shell/app_handle.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tallomir::testing {

struct Emitted {
    std::string event;
    nlohmann::json payload;
};

// Records every emit, in order.
class RecordingWindow : public shell::Window {
public:
    const std::string& label() const override { return label_; }
    void emit(const std::string& event, const std::string& payload_json) override {
        {
            std::lock_guard lock(mutex_);
            emitted_.push_back({event, nlohmann::json::parse(payload_json)});
        }
        changed_.notify_all();
    }
    void request_close() override {}

    std::vector<Emitted> emitted() const {
        std::lock_guard lock(mutex_);
        return emitted_;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : emitted()) out.push_back(e.event);
        return out;
    }
    // Waits until at least `count` emits have arrived; false on time-out.
    bool wait_for_count(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return emitted_.size() >= count; });
    }

private:
    std::string label_ = "main";
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Emitted> emitted_;
};

// A broker whose answers the test sets; it records the calls it gets.
class FakeBroker : public Broker {
public:
    std::string name = "fake";
    std::function<std::vector<Position>()> positions = [] { return std::vector<Position>{}; };
    std::function<std::vector<Order>()> orders = [] { return std::vector<Order>{}; };
    // Whether get_orders gives its list as the broker's whole list of working orders.
    bool whole_answers = true;
    std::function<void(std::int64_t, std::int64_t)> history = [](std::int64_t, std::int64_t) {};
    // The final records it gives for orders no longer listed (default: none).
    std::function<std::vector<Order>(const std::vector<Order>&)> ended = [](const std::vector<Order>&) {
        return std::vector<Order>{};
    };

    std::string place_order(const std::string&, const std::string&, const std::string&, double, std::optional<double>,
                            const std::string&, const std::optional<std::string>&,
                            const std::optional<std::string>&) const override {
        return record("place_order"), "ok";
    }
    std::string cancel_order(const std::string&, const std::string&) const override {
        return record("cancel_order"), "ok";
    }
    std::string close_position(const std::string&, const std::string&) const override {
        return record("close_position"), "ok";
    }
    std::vector<SymbolSuggestion> search_symbol(const std::string&) const override { return {}; }
    Instrument get_instrument_info(const std::string&) const override { return {}; }
    void switch_account(const std::string&) const override { record("switch_account"); }
    void subscribe_quotes(const std::vector<std::string>&) const override {}
    event::Positions get_positions() const override {
        record("get_positions");
        return {"", positions()};
    }
    event::Orders get_orders() const override {
        record("get_orders");
        event::Orders answer;
        // Asked before the list is made, as a broker asks before its request goes out.
        if (whole_answers) answer.answer_asked_at = std::chrono::steady_clock::now();
        answer.orders = orders();
        return answer;
    }
    std::string broker_name() const override { return name; }
    void request_order_history(std::int64_t from_ms, std::int64_t to_ms) const override {
        record("request_order_history " + std::to_string(from_ms) + " " + std::to_string(to_ms));
        history(from_ms, to_ms);
    }
    void disconnect() const override { record("disconnect"); }
    std::vector<Order> ended_orders(const std::vector<Order>& no_longer_listed) const override {
        std::string call = "ended_orders";
        for (const auto& o : no_longer_listed) call += " " + o.order_chain_id.value_or("?");
        record(std::move(call));
        return ended(no_longer_listed);
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int count(const std::string& call) const {
        int n = 0;
        for (const auto& c : calls()) n += c == call ? 1 : 0;
        return n;
    }

private:
    void record(std::string call) const {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
};

// An event stream whose sending end the test keeps. `start` hands out the receiving end, or throws.
class FakeEventStream : public EventStream {
public:
    struct Control {
        std::mutex mutex;
        std::optional<Sender<BrokerEvent>> sender;  // set once started
        std::optional<CoreError> start_error;
        std::optional<std::string> end_reason;  // what the stream tells once it has ended
        std::condition_variable started;

        bool send(BrokerEvent event) {
            std::lock_guard lock(mutex);
            return sender && sender->send(std::move(event));
        }
        bool wait_started(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
            std::unique_lock lock(mutex);
            return started.wait_for(lock, timeout, [&] { return sender.has_value(); });
        }
        // Drops the sending end: the stream's channel closes, as when the broker's threads end, telling
        // `reason` as the stream's end reason.
        void close(std::optional<std::string> reason = std::nullopt) {
            std::lock_guard lock(mutex);
            end_reason = std::move(reason);
            sender.reset();
        }
        bool receiver_alive() {
            std::lock_guard lock(mutex);
            return sender && sender->receiver_alive();
        }
    };

    explicit FakeEventStream(std::shared_ptr<Control> control) : control_(std::move(control)) {}

    Receiver<BrokerEvent> start() override {
        std::lock_guard lock(control_->mutex);
        if (control_->start_error) throw *control_->start_error;
        auto [tx, rx] = make_channel<BrokerEvent>();
        control_->sender.emplace(std::move(tx));
        control_->started.notify_all();
        return std::move(rx);
    }
    std::optional<std::string> end_reason() const override {
        std::lock_guard lock(control_->mutex);
        return control_->end_reason;
    }

private:
    std::shared_ptr<Control> control_;
};

inline Account account(const std::string& id) {
    Account a;
    a.id = id;
    return a;
}

inline Order order(const std::string& id, std::int64_t version) {
    Order o;
    o.order_id = id;
    o.version = version;
    o.order_chain_id = "chain-" + id;
    o.instrument = "AAPL";
    o.side = "BUY";
    o.order_type = "LIMIT";
    o.status = "WORKING";
    o.quantity = 10.0;
    o.limit_price = 101.5;
    return o;
}

inline Position position(const std::string& code, double quantity) {
    Position p;
    p.position_key = PositionKey{std::nullopt, code};
    p.quantity = quantity;
    p.symbol = "AAPL";
    return p;
}

// A snapshot with one current account, as a broker's connect would give it.
inline AppState snapshot_for(const std::string& account_id) {
    AppState s;
    s.current_account = account(account_id);
    s.accounts = {account(account_id)};
    s.connected = true;
    s.status = "Connected";
    return s;
}

// An application with one recording window and a fresh GuiState.
struct TestApp {
    shell::AppHandle app;
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    std::shared_ptr<GuiState> gui;

    explicit TestApp(std::optional<Config> config = Config{})
        : gui(std::make_shared<GuiState>(std::move(config), nullptr)) {
        app.core()->add_window(window);
    }
};

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir() {
        path_ = std::filesystem::temp_directory_path() /
                ("tallomir-conn-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path path_;
};

}  // namespace tallomir::testing
