#pragma once
// One typed message of the DXtrade stream, made from one envelope by dispatch_message.

#include "dxtrade/stream_wire.h"
#include "model/records.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tallomir {

struct StreamMessage {
    struct Accounts {
        std::optional<DxTradeAccount> current_account;
        std::vector<DxTradeAccount> available_accounts;
    };
    struct AccountSwitched {
        std::string account_id;
    };
    struct AccountMetrics {
        std::string account_id;
        ::tallomir::AccountMetrics metrics;
    };
    struct Orders {
        std::string account_id;
        std::vector<Order> orders;
    };
    struct Positions {
        std::string account_id;
        std::vector<Position> positions;
    };
    struct Instruments {
        std::vector<Instrument> instruments;
    };
    struct Quote {
        std::vector<PriceQuote> quotes;
    };
    struct Trade {
        std::vector<PriceQuote> quotes;
    };
    struct Summary {
        std::vector<PriceQuote> quotes;  // always empty: summaries are read and dropped
    };
    struct ShortLocateDestinations {
        std::vector<std::string> destinations;
    };
    // A type we do not handle, or a body we could not read; later steps ignore it.
    struct Other {
        std::string type;
        nlohmann::json body;
    };

    using Variant = std::variant<Accounts, AccountSwitched, AccountMetrics, Orders, Positions, Instruments, Quote,
                                 Trade, Summary, ShortLocateDestinations, Other>;
    Variant value;
};

// Turns one envelope into exactly one message; never fails (an unreadable body gives Other, with a
// "[ws]" line when the debug switch is on).
StreamMessage dispatch_message(WsEnvelope envelope);

// The stream's fill-ins of one order (ORDERS only): account, instrument, side, tif, issue and
// transaction time, each only where the server left the field out.
void fill_in_order(Order& order, const std::string& account_text);

}  // namespace tallomir
