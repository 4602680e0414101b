#pragma once
// What the commands see of a connected broker, whichever back end is behind it.

#include "model/app_state.h"
#include "model/broker_event.h"
#include "model/records.h"
#include "util/channel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallomir {

// One match of a symbol search.
struct SymbolSuggestion {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> type;
};

// A connected broker. Shared between threads: every operation may run on its own worker at the same time
// as the others, so implementations keep their mutable session data under their own locks.
// Every operation that can fail throws CoreError.
class Broker {
public:
    virtual ~Broker() = default;

    virtual std::string place_order(const std::string& symbol, const std::string& side,
                                    const std::string& order_type, double quantity, std::optional<double> price,
                                    const std::string& tif, const std::optional<std::string>& position_effect,
                                    const std::optional<std::string>& instrument_id) const = 0;
    virtual std::string cancel_order(const std::string& account_id, const std::string& order_chain_id) const = 0;
    virtual std::string close_position(const std::string& position_code, const std::string& symbol) const = 0;
    virtual std::vector<SymbolSuggestion> search_symbol(const std::string& query) const = 0;
    virtual Instrument get_instrument_info(const std::string& symbol) const = 0;
    virtual void switch_account(const std::string& account_id) const = 0;
    virtual void subscribe_quotes(const std::vector<std::string>& symbols) const = 0;
    // The current account's positions, numbered by when they were asked where the broker reads them on
    // request (event::Positions::asked).
    virtual event::Positions get_positions() const = 0;
    // The working orders as the broker lists them on request. `answer_asked_at` is set when the list is the
    // broker's whole list, asked for then; the current account's id, where the broker reads them on request.
    virtual event::Orders get_orders() const = 0;
    virtual std::string broker_name() const = 0;
    virtual void request_order_history(std::int64_t from_ms, std::int64_t to_ms) const = 0;
    virtual void disconnect() const = 0;

    // The final records of orders reported working that the broker's whole list of working orders no longer
    // holds (given as last reported): what became of each, as far as the broker can tell; an order it can
    // tell nothing of is left out. The default gives none: a broker whose stream reports every end of an
    // order has nothing to add.
    virtual std::vector<Order> ended_orders(const std::vector<Order>& no_longer_listed) const {
        (void)no_longer_listed;
        return {};
    }
};

// A connected broker's source of account changes. `start` is called once: it takes over the stream's
// resources, starts the broker's background thread (detached; nobody joins it) and hands back the
// receiving end of the event channel. It throws CoreError when the thread cannot be started.
class EventStream {
public:
    virtual ~EventStream() = default;
    virtual Receiver<BrokerEvent> start() = 0;

    // Why the stream ended without anyone asking (stream_end.h gives the common words); none while it
    // runs, after a stop that was asked for, or when the broker cannot tell. Read once the channel closed.
    virtual std::optional<std::string> end_reason() const { return std::nullopt; }
};

// What a broker's connect returns, handed over whole.
struct BrokerConnection {
    AppState snapshot;
    std::shared_ptr<Broker> broker;
    std::unique_ptr<EventStream> event_stream;
};

}  // namespace tallomir
