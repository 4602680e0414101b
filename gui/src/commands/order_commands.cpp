// Orders from the page: place, cancel, broker-side close, and closing all or part of a symbol's position.
// Each reads what it needs from the snapshot under its lock, then runs exactly one broker operation on the
// blocking pool with no lock held. None of them changes the GUI state: the results come back as events.

#include "commands/order_commands.h"

#include "commands/answered_order_id.h"
#include "commands/broker_call.h"
#include "commands/commands.h"
#include "commands/text_forms.h"
#include "debug.h"
#include "diag.h"
#include "symbol_case.h"
#include "util/debug_text.h"
#include "util/float_format.h"

#include <cmath>
#include <functional>

namespace tallomir::commands {

namespace {

// "CLOSING" when an order on `side` reduces the first position held in the symbol, else none.
std::optional<std::string> position_effect_of(const AppState& state, const std::string& upper,
                                              const std::string& side) {
    for (const Position& position : state.positions) {
        if (!position.symbol || *position.symbol != upper) continue;
        const std::optional<double> quantity = position.quantity;
        if (quantity && ((*quantity > 0 && side == "SELL") || (*quantity < 0 && side == "BUY"))) return "CLOSING";
        return std::nullopt;  // only the first position in the symbol counts
    }
    return std::nullopt;
}

std::optional<std::string> instrument_id_in(GuiState& gui, const std::string& upper) {
    auto state = gui.state.lock();
    if (!*state) return std::nullopt;
    return instrument_id_of(**state, upper);
}

// The command's answer for an operation that gives the broker's answer text. An error that leaves the order's
// fate open goes to the page as such, not as a refusal.
CommandResult answer_of(const BrokerOutcome<std::string>& outcome) {
    if (outcome.task_error) return CommandResult::error(*outcome.task_error);
    if (outcome.error && outcome.error->outcome_unknown()) return CommandResult::outcome_unknown(outcome.error->fmt());
    if (outcome.error) return CommandResult::error(outcome.error->fmt());
    return CommandResult::json(json_string(*outcome.value));
}

bool valid_fraction(double fraction) { return std::isfinite(fraction) && fraction > 0 && fraction <= 1; }

// A close reserved in GuiState::closing_orders; one that never reaches the broker frees it again.
class CloseReservation {
public:
    CloseReservation(GuiState& gui, ClosingOrders::Ticket ticket) : gui_(gui), ticket_(std::move(ticket)) {}
    CloseReservation(const CloseReservation&) = delete;
    CloseReservation& operator=(const CloseReservation&) = delete;
    ~CloseReservation() {
        if (!answered_) gui_.closing_orders.finish(ticket_, ClosingOrders::Sent::No);
    }

    // An error that leaves the order's fate open (no answer, or one that says nothing) counts as sent, as does
    // a task that never finished. Any other error means nothing was sent, or the broker refused it.
    // The order's id comes from the answer, or from an unknown outcome's text when that names the order.
    void answered(const BrokerOutcome<std::string>& outcome) {
        ClosingOrders::Sent sent = ClosingOrders::Sent::Yes;
        std::optional<std::string> order_id;
        if (outcome.value) order_id = answered_order_id(*outcome.value);
        if (outcome.task_error) sent = ClosingOrders::Sent::Unknown;
        if (outcome.error) {
            sent = outcome.error->outcome_unknown() ? ClosingOrders::Sent::Unknown : ClosingOrders::Sent::No;
            if (outcome.error->outcome_unknown()) order_id = answered_order_id(outcome.error->detail());
        }
        gui_.closing_orders.finish(ticket_, sent, std::move(order_id));
        answered_ = true;
    }

private:
    GuiState& gui_;
    ClosingOrders::Ticket ticket_;
    bool answered_ = false;
};

// The closing order of a position held as `quantity`: a whole position's close at market unless `fraction`
// and `price` say otherwise.
ClosingOrders::CloseOrder closing_order(double quantity, double fraction = 1.0, std::optional<double> price = {}) {
    return {quantity > 0 ? "SELL" : "BUY", closing_quantity(quantity, fraction), price};
}

// Reserves the close `order` of the position held in `upper` (the first one found) under the state lock
// already held. `order` is given the position's quantity.
std::variant<std::optional<ClosingOrders::Ticket>, std::string> reserve_close(
    GuiState& gui, const AppState& state, const std::string& upper,
    const std::function<ClosingOrders::CloseOrder(double)>& order) {
    const Position* position = position_of(state.positions, upper);
    const double quantity = position != nullptr ? position->quantity.value_or(0.0) : 0.0;
    if (quantity == 0) return std::nullopt;  // nothing held to close twice
    auto reserved = gui.closing_orders.begin(state.current_account_id().value_or(""), upper, quantity, order(quantity));
    if (auto* refusal = std::get_if<std::string>(&reserved)) return std::move(*refusal);
    return std::optional<ClosingOrders::Ticket>(std::get<ClosingOrders::Ticket>(std::move(reserved)));
}

}  // namespace

std::optional<std::string> instrument_id_of(const AppState& state, const std::string& upper) {
    for (const Instrument& instrument : state.instruments) {
        if (instrument.symbol && *instrument.symbol == upper) return instrument.id;  // the first match decides
    }
    return std::nullopt;
}

double closing_quantity(double quantity, double fraction) {
    const double whole = std::fabs(quantity);
    if (fraction >= 1.0) return whole;
    const double rounded_up = std::ceil(fraction * whole);
    const double at_least_one = rounded_up > 1.0 ? rounded_up : 1.0;
    return at_least_one < whole ? at_least_one : whole;
}

CommandResult place_order(const CommandContext& ctx, const PlaceOrderArgs& args) {
    GuiState& gui = *ctx.gui;
    if (debug_enabled()) {
        diag_line("[order] place_order: symbol={} side={} type={} qty={} price={} tif={}", args.symbol, args.side,
                  args.order_type, plain_number_text(args.quantity), debug_text(args.price), args.tif);
    }

    const std::string upper = upper_symbol(args.symbol);
    std::optional<std::string> instrument_id;
    std::optional<std::string> position_effect;
    {
        auto state = gui.state.lock();
        if (*state) {
            instrument_id = instrument_id_of(**state, upper);
            position_effect = position_effect_of(**state, upper, args.side);
        }
    }
    if (debug_enabled()) {
        diag_line("[order] instrument_id={} position_effect={}", debug_text(instrument_id), debug_text(position_effect));
    }

    auto broker = broker_handle(gui);
    if (!broker) return CommandResult::error("Not connected");
    auto outcome = run_broker_call([broker, args, position_effect, instrument_id] {
        return broker->place_order(args.symbol, args.side, args.order_type, args.quantity, args.price, args.tif,
                                   position_effect, instrument_id);
    });
    if (outcome.error) diag_line("[order] FAILED: {}", outcome.error->fmt());  // always, diagnostics or not
    if (outcome.value && debug_enabled()) diag_line("[order] success: {}", *outcome.value);
    return answer_of(outcome);
}

CommandResult cancel_order(const CommandContext& ctx, const std::string& order_chain_id) {
    GuiState& gui = *ctx.gui;
    auto broker = broker_handle(gui);
    if (!broker) return CommandResult::error("Not connected");

    std::optional<std::string> account_id;
    {
        auto state = gui.state.lock();
        if (*state) account_id = (*state)->current_account_id();
    }
    if (!account_id) return CommandResult::error("No account ID available");

    return answer_of(run_broker_call([broker, account_id = *account_id, order_chain_id] {
        return broker->cancel_order(account_id, order_chain_id);
    }));
}

CommandResult close_position(const CommandContext& ctx, const std::string& position_code, const std::string& symbol) {
    GuiState& gui = *ctx.gui;
    auto broker = broker_handle(gui);
    if (!broker) return CommandResult::error("Not connected");
    std::optional<CloseReservation> reservation;
    {
        auto state = gui.state.lock();
        if (*state) {
            // The broker closes the whole position at market.
            auto reserved = reserve_close(gui, **state, upper_symbol(symbol),
                                          [](double quantity) { return closing_order(quantity); });
            if (auto* refusal = std::get_if<std::string>(&reserved)) return CommandResult::error(*refusal);
            if (auto& ticket = std::get<0>(reserved)) reservation.emplace(gui, std::move(*ticket));
        }
    }
    auto outcome = run_broker_call([broker, position_code, symbol] {
        return broker->close_position(position_code, symbol);
    });
    if (reservation) reservation->answered(outcome);
    return answer_of(outcome);
}

CommandResult close_symbol_position(const CommandContext& ctx, const std::string& symbol, double fraction,
                                    std::optional<double> price) {
    // A fraction outside (0, 1] would send an order of a size the trader never asked for.
    if (!valid_fraction(fraction)) {
        return CommandResult::error("Invalid fraction " + plain_number_text(fraction) +
                                    " for " + symbol + ": it must be greater than 0 and at most 1");
    }

    GuiState& gui = *ctx.gui;
    const std::string upper = upper_symbol(symbol);
    ClosingOrders::CloseOrder order;
    std::optional<CloseReservation> reservation;
    {
        auto state = gui.state.lock();
        if (!*state) return CommandResult::error("Not connected");
        const Position* position = position_of((*state)->positions, upper);
        if (position == nullptr) return CommandResult::error("No position found for " + symbol);
        const double quantity = position->quantity.value_or(0.0);
        if (quantity == 0) return CommandResult::error("Position for " + symbol + " has zero quantity");
        order = closing_order(quantity, fraction, price);
        // Taken with the position under one lock: a batch of orders applied in between is seen by both.
        auto reserved = reserve_close(gui, **state, upper, [&](double) { return order; });
        if (auto* refusal = std::get_if<std::string>(&reserved)) return CommandResult::error(*refusal);
        reservation.emplace(gui, std::move(*std::get<0>(reserved)));
    }

    auto broker = broker_handle(gui);
    if (!broker) return CommandResult::error("Not connected");
    const std::optional<std::string> instrument_id = instrument_id_in(gui, upper);

    const std::string order_type = order.price ? "LIMIT" : "MARKET";
    auto outcome = run_broker_call([broker, upper, order, order_type, instrument_id] {
        return broker->place_order(upper, order.side, order_type, order.quantity, order.price, "DAY",
                                   std::string("CLOSING"), instrument_id);
    });
    reservation->answered(outcome);
    return answer_of(outcome);
}

}  // namespace tallomir::commands
