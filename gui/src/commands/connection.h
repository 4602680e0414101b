#pragma once
// The connect and disconnect commands (declared in commands/commands.h), the seam through which connect
// reaches the configured broker, and the broker handle that a connection stores in GuiState.

#include "broker.h"
#include "commands/commands.h"
#include "commands/refresh.h"
#include "config/config.h"
#include "config/secret_store.h"
#include "forwarder.h"
#include "order_log.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace tallomir::commands {

// Connects the broker the configuration names. Blocks; throws CoreError.
using BrokerConnector = std::function<BrokerConnection(const Config&)>;

// The real connector: the Interactive Brokers connect when broker_type is ibkr, the DXtrade connect (with
// the credentials kept in `secrets`) otherwise.
BrokerConnector configured_broker_connector(std::shared_ptr<SecretStore> secrets);

// What connect depends on besides GuiState; tests put fakes in place of the broker and the logger.
struct ConnectOptions {
    BrokerConnector connect_broker;
    std::function<std::filesystem::path()> db_path = order_log_db_path;
    std::function<OrderLogSender(std::filesystem::path, OrderLogFailureReport)> start_order_logger =
        tallomir::start_order_logger;
    WallClockMs now_ms = wall_clock_ms;
    ForwarderTimings forwarder;
};

// connect with its dependencies handed in.
CommandResult connect_with(const CommandContext& ctx, const ConnectOptions& options);

// The handle a connection keeps in GuiState::broker: the connected broker, whose operations it passes on,
// together with the stop of its connection. Its disconnect requests that stop first, so whoever
// disconnects the broker (the disconnect command, a replacing connect, the program's shutdown) also ends
// the connection's forwarder.
class ConnectionBroker final : public Broker {
public:
    ConnectionBroker(std::shared_ptr<Broker> broker, std::shared_ptr<ConnectionStop> stop)
        : broker_(std::move(broker)), stop_(std::move(stop)) {}

    std::string place_order(const std::string& symbol, const std::string& side, const std::string& order_type,
                            double quantity, std::optional<double> price, const std::string& tif,
                            const std::optional<std::string>& position_effect,
                            const std::optional<std::string>& instrument_id) const override {
        return broker_->place_order(symbol, side, order_type, quantity, price, tif, position_effect, instrument_id);
    }
    std::string cancel_order(const std::string& account_id, const std::string& order_chain_id) const override {
        return broker_->cancel_order(account_id, order_chain_id);
    }
    std::string close_position(const std::string& position_code, const std::string& symbol) const override {
        return broker_->close_position(position_code, symbol);
    }
    std::vector<SymbolSuggestion> search_symbol(const std::string& query) const override {
        return broker_->search_symbol(query);
    }
    Instrument get_instrument_info(const std::string& symbol) const override {
        return broker_->get_instrument_info(symbol);
    }
    void switch_account(const std::string& account_id) const override { broker_->switch_account(account_id); }
    void subscribe_quotes(const std::vector<std::string>& symbols) const override {
        broker_->subscribe_quotes(symbols);
    }
    event::Positions get_positions() const override { return broker_->get_positions(); }
    event::Orders get_orders() const override { return broker_->get_orders(); }
    std::string broker_name() const override { return broker_->broker_name(); }
    void request_order_history(std::int64_t from_ms, std::int64_t to_ms) const override {
        broker_->request_order_history(from_ms, to_ms);
    }
    void disconnect() const override {
        stop_->request();
        broker_->disconnect();
    }
    std::vector<Order> ended_orders(const std::vector<Order>& no_longer_listed) const override {
        return broker_->ended_orders(no_longer_listed);
    }

    const std::shared_ptr<Broker>& broker() const { return broker_; }
    const std::shared_ptr<ConnectionStop>& stop() const { return stop_; }

private:
    std::shared_ptr<Broker> broker_;
    std::shared_ptr<ConnectionStop> stop_;
};

}  // namespace tallomir::commands
