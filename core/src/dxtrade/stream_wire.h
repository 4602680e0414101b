#pragma once
// The wire types of the DXtrade stream: the envelope of every frame part and the bodies of the messages
// that are not records of the account model.
//
// Each reader takes an object (members by key, unknown keys skipped) or an array (members by position)
// and throws CoreError::json with the bare reader text ("missing field `id`", "invalid type: null,
// expected a sequence", "invalid length 0, expected struct AccountsBody with 2 elements").

#include "model/records.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallomir {

struct WsEnvelope {
    std::string type;
    nlohmann::json account_id;  // null when absent
    nlohmann::json body;        // null when absent
};

struct DxTradeAccount {
    nlohmann::json id;  // any JSON value, null included
    std::optional<std::string> account_code;
    std::optional<bool> paper_money;
    std::optional<std::string> cash_type;
    std::optional<std::vector<std::string>> trade_asset_types;
    std::optional<std::string> currency;

    bool operator==(const DxTradeAccount&) const = default;
};

struct AccountsBody {
    std::optional<DxTradeAccount> current_account;
    std::vector<DxTradeAccount> available_accounts;
};

struct AccountMetricsBody {
    std::optional<AccountMetrics> all_metrics;
};

struct ShortLocateDestinationsBody {
    std::vector<std::string> destination_codes;
};

struct QuoteWire {
    std::optional<std::string> symbol;
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> mark_price;
    std::optional<std::int64_t> date;
};

struct TradeWire {
    std::optional<std::string> symbol;
    std::optional<double> last;
    std::optional<std::int64_t> volume;
    std::optional<std::int64_t> quantity;
    std::optional<std::int64_t> time;
    std::optional<std::int64_t> last_direction;
};

struct SummaryWire {
    std::optional<std::string> symbol;
    std::optional<double> day_high;
    std::optional<double> day_low;
    std::optional<double> day_open;
    std::optional<double> day_close_price;
    std::optional<double> prev_day_close;
    std::optional<std::int64_t> open_interest;
    std::optional<std::int64_t> quantity;
};

// The envelope straight from the text of one frame part: only white space may follow the value, and a
// member given twice is "duplicate field `type`".
WsEnvelope read_ws_envelope(std::string_view text);

DxTradeAccount read_dxtrade_account(const nlohmann::json& value);
AccountsBody read_accounts_body(const nlohmann::json& value);
AccountMetricsBody read_account_metrics_body(const nlohmann::json& value);
ShortLocateDestinationsBody read_short_locate_destinations_body(const nlohmann::json& value);
QuoteWire read_quote_wire(const nlohmann::json& value);
TradeWire read_trade_wire(const nlohmann::json& value);
SummaryWire read_summary_wire(const nlohmann::json& value);

// Key matchers: the member's place, or nullopt to skip the key.
std::optional<std::size_t> quote_wire_field(std::string_view key);
std::optional<std::size_t> trade_wire_field(std::string_view key);
std::optional<std::size_t> summary_wire_field(std::string_view key);
std::optional<std::size_t> accounts_body_field(std::string_view key);
std::optional<std::size_t> dxtrade_account_field(std::string_view key);
std::optional<std::size_t> account_metrics_body_field(std::string_view key);
std::optional<std::size_t> short_locate_destinations_body_field(std::string_view key);

inline constexpr std::string_view accounts_body_expecting = "struct AccountsBody";
inline constexpr std::string_view short_locate_destinations_body_expecting = "struct ShortLocateDestinationsBody";
inline constexpr std::string_view account_metrics_body_expecting = "struct AccountMetricsBody";
inline constexpr std::string_view ws_envelope_expecting = "struct WsEnvelope";
inline constexpr std::string_view quote_wire_expecting = "struct QuoteWire";
inline constexpr std::string_view dxtrade_account_expecting = "struct DxTradeAccount";
inline constexpr std::string_view trade_wire_expecting = "struct TradeWire";
inline constexpr std::string_view summary_wire_expecting = "struct SummaryWire";

}  // namespace tallomir
