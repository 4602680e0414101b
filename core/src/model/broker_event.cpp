/*
 * Builds the debug text of any BrokerEvent. debug_text visits the variant with EventDebugText,
 * whose overloads give one text per event kind. Events that carry an account id are written
 * through DebugRecord as records with named fields. The others wrap the debug text of their single
 * member in the kind's name, and a Heartbeat is just its name.
 */
#include "model/broker_event.h"

namespace tallomir {

namespace {

// Every alternative of BrokerEvent needs an overload here, or the std::visit below does not
// compile.
struct EventDebugText {
    std::string operator()(const event::Accounts& e) const {
        return DebugRecord("Accounts")
            .field("current_account", e.current_account)
            .field("available_accounts", e.available_accounts)
            .finish();
    }
    std::string operator()(const event::AccountSwitched& e) const {
        return DebugRecord("AccountSwitched").field("account_id", e.account_id).finish();
    }
    std::string operator()(const event::AccountMetrics& e) const {
        return DebugRecord("AccountMetrics").field("account_id", e.account_id).field("metrics", e.metrics).finish();
    }
    std::string operator()(const event::Orders& e) const {
        return DebugRecord("Orders").field("account_id", e.account_id).field("orders", e.orders).finish();
    }
    std::string operator()(const event::Positions& e) const {
        return DebugRecord("Positions").field("account_id", e.account_id).field("positions", e.positions).finish();
    }
    std::string operator()(const event::Instruments& e) const {
        return "Instruments(" + debug_text(e.instruments) + ")";
    }
    std::string operator()(const event::PriceUpdate& e) const { return "PriceUpdate(" + debug_text(e.quote) + ")"; }
    std::string operator()(const event::ShortLocateDestinations& e) const {
        return "ShortLocateDestinations(" + debug_text(e.destinations) + ")";
    }
    std::string operator()(const event::Heartbeat&) const { return "Heartbeat"; }
};

}  // namespace

std::string debug_text(const BrokerEvent& event) { return std::visit(EventDebugText{}, event); }

}  // namespace tallomir
