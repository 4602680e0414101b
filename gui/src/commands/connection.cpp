// connect: the configured broker's connect on the blocking pool, then the order log (its database set up
// before anything is shown), the stored connection, the page's first picture, one refresh and the state
// forwarder. disconnect: the reverse.

#include "commands/connection.h"

#include "dxtrade/connect.h"
#include "error.h"
#include "ibkr/connect.h"
#include "payloads.h"
#include "runtime.h"

#include <system_error>
#include <variant>

namespace tallomir::commands {

namespace {

// Runs the broker's disconnect on the blocking pool and waits; a task that fails is of no consequence.
void disconnect_blocking(std::shared_ptr<Broker> broker) {
    try {
        spawn_blocking([broker = std::move(broker)] { broker->disconnect(); }).join();
    } catch (const JoinError&) {
    }
}

void request_stop(const std::shared_ptr<Broker>& broker) {
    if (auto connection = std::dynamic_pointer_cast<ConnectionBroker>(broker)) connection->stop()->request();
}

// Ends the stored connection before a new one takes its place: its forwarder stops at its next look,
// its broker is disconnected and its order logger writes what is queued and ends.
void retire_connection(GuiState& gui) {
    if (std::shared_ptr<Broker> old = gui.broker.take()) {
        request_stop(old);
        disconnect_blocking(std::move(old));
    }
    auto sender = gui.order_log_tx.lock();
    if (*sender) (*sender)->send(OrderLogStop{});
    sender->reset();
}

// A broker connection that reached us, or why not.
using ConnectOutcome = std::variant<BrokerConnection, CoreError>;

// The database path, the database set up and the started "order-logger" thread, or the command's error
// text. A write failure later is shown on the page's status line.
std::variant<OrderLogSender, std::string> start_order_log(const shell::AppHandle& app, const ConnectOptions& options) {
    std::filesystem::path db_path;
    try {
        db_path = options.db_path();
    } catch (const CoreError& error) {
        return "Failed to determine DB path: " + error.fmt();
    }
    try {
        return options.start_order_logger(std::move(db_path),
                                          [app](const std::string& text) { emit_status_message(app, text); });
    } catch (const OrderLogSetupError& error) {
        return std::string("Order log unavailable: ") + error.what();
    } catch (const std::system_error& error) {
        return std::string("Failed to start order logger: Failed to spawn order-logger thread: ") + error.what();
    }
}

}  // namespace

BrokerConnector configured_broker_connector(std::shared_ptr<SecretStore> secrets) {
    return [secrets = std::move(secrets)](const Config& config) {
        if (config.broker.broker_type == BrokerType::Ibkr) return connect_ibkr(config);
        DxConnectOptions options;
        options.secret_store = secrets;
        return connect_dxtrade(config, options);
    };
}

CommandResult connect_with(const CommandContext& ctx, const ConnectOptions& options) {
    GuiState& gui = *ctx.gui;
    std::optional<Config> config = gui.config.get();
    if (!config) {
        if (auto reason = gui.config_unreadable.get())
            return CommandResult::error("config.toml could not be read: " + *reason + ". Press Escape to configure.");
        return CommandResult::error("No config loaded. Press Escape to configure.");
    }

    ConnectOutcome outcome = CoreError::config("no connection");
    try {
        outcome = spawn_blocking([connector = options.connect_broker, config = std::move(*config)]() mutable {
                      try {
                          return ConnectOutcome(connector(config));
                      } catch (const CoreError& error) {
                          return ConnectOutcome(error);
                      }
                  }).join();
    } catch (const JoinError& error) {
        return CommandResult::error(std::string("Task join error: ") + error.what());
    }
    if (auto* error = std::get_if<CoreError>(&outcome)) return CommandResult::error("Connection failed: " + error->fmt());
    BrokerConnection connection = std::get<BrokerConnection>(std::move(outcome));

    // The order log comes before anything is stored or shown: a connection whose orders cannot be
    // recorded is given back at once, and the state stays as it was.
    std::variant<OrderLogSender, std::string> order_log = start_order_log(ctx.app, options);
    if (auto* error = std::get_if<std::string>(&order_log)) {
        disconnect_blocking(std::move(connection.broker));
        return CommandResult::error(*error);
    }

    // A connect while connected ends the old connection first, so nothing of it feeds the new one.
    retire_connection(gui);

    // The page's first state is written before the snapshot moves into the store, so it is never copied.
    const std::optional<std::string> account_id = connection.snapshot.current_account_id();
    shell::PageEvent first_state = state_update_event(kStateUpdateEvent, connection.snapshot);
    auto stop = std::make_shared<ConnectionStop>();
    gui.closing_orders.new_connection();
    gui.observe_orders(account_id.value_or(""), connection.snapshot.orders);
    gui.closing_orders.observe_positions(account_id.value_or(""), connection.snapshot.positions);
    gui.broker.set(std::make_shared<ConnectionBroker>(connection.broker, stop));
    gui.state.set(std::move(connection.snapshot));
    gui.connected.set(true);
    gui.stop_requested.set(false);

    emit_connection_status(ctx.app, kConnectionStatusEvent, ConnectionStatusPayload::connected_to(account_id));
    ctx.app.emit(std::move(first_state));

    gui.order_log_tx.set(std::get<OrderLogSender>(std::move(order_log)));

    push_state(ctx.app, ctx.gui, options.now_ms);

    // The forwarder owns the stream; std::function wants a copyable job, so it travels in a shared holder.
    auto stream = std::make_shared<std::unique_ptr<EventStream>>(std::move(connection.event_stream));
    spawn_blocking([app = ctx.app, gui = ctx.gui, stream, stop, timings = options.forwarder] {
        forward_broker_state(app, gui, std::move(*stream), stop, timings);
    });
    return CommandResult::null();
}

CommandResult connect(const CommandContext& ctx) {
    ConnectOptions options;
    options.connect_broker = configured_broker_connector(ctx.gui->secret_store);
    return connect_with(ctx, options);
}

CommandResult disconnect(const CommandContext& ctx) {
    GuiState& gui = *ctx.gui;
    gui.stop_requested.set(true);
    gui.connected.set(false);
    if (std::shared_ptr<Broker> broker = gui.broker.get()) {
        request_stop(broker);
        disconnect_blocking(broker);
        // Cleared only when it is still this connection's handle: a connect that came in meanwhile stays.
        auto stored = gui.broker.lock();
        if (*stored == broker) stored->reset();
    }
    {
        auto sender = gui.order_log_tx.lock();
        if (*sender) (*sender)->send(OrderLogStop{});
        sender->reset();
    }
    emit_connection_status(ctx.app, kConnectionStatusEvent, ConnectionStatusPayload::disconnected());
    return CommandResult::null();
}

}  // namespace tallomir::commands
