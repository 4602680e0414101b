/*
 * Reads DXtrade wire records from JSON, accepting each record either as an object keyed by field
 * name or as an array giving the fields by position. A per-record key table fixes the positions,
 * and wire_members maps either form onto an array of member pointers in that order. Each reader
 * then converts the members it finds and leaves absent ones empty. The public field lookups expose
 * the same tables. Shape errors surface as the error helpers' exceptions, and unparsable envelope
 * text as CoreError::json.
 */
#include "dxtrade/stream_wire.h"

#include "error.h"
#include "model/json_read.h"
#include "util/json_parse.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <span>

namespace tallomir {

using nlohmann::json;

namespace {

[[noreturn]] void fail(std::string text) { throw CoreError::json(std::move(text)); }

// A linear search whose index is the field's place in the record's key table, so object keys and
// array positions share one numbering.
std::optional<std::size_t> match_key(std::string_view key, std::span<const std::string_view> keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) return i;
    }
    return std::nullopt;
}

// The members of one wire record by place: nullptr when absent. `length_text` names the array form when
// its first member is required ("struct AccountsBody with 2 elements"), else it is empty.
template <std::size_t N>
std::array<const json*, N> wire_members(const json& value, const std::array<std::string_view, N>& keys,
                                        std::string_view expecting, std::string_view length_text) {
    std::array<const json*, N> members{};
    if (value.is_object()) {
        // Keys not in the table are ignored. Members are taken by address, so the result points
        // into `value` and is valid only as long as it is.
        for (const auto& [key, member] : value.items()) {
            if (auto place = match_key(key, keys)) members[*place] = &member;
        }
    } else if (value.is_array()) {
        // An array shorter than the table leaves the trailing members as nullptr: ["EURUSD", 1.1]
        // read as a quote fills only symbol and bid.
        if (value.size() > N) throw invalid_length_error(value.size(), "fewer elements in array");
        // The empty array is rejected only for records that need their first member. For the
        // others it yields a record with every member absent.
        if (value.empty() && !length_text.empty()) throw invalid_length_error(0, length_text);
        for (std::size_t i = 0; i < value.size(); ++i) members[i] = &value[i];
    } else {
        throw invalid_type_error(value, expecting);
    }
    return members;
}

const json& or_null(const json* member) {
    // One shared null is used for every absent member, so the readers see absence and an explicit
    // null alike.
    static const json null_value;
    return member ? *member : null_value;
}

std::optional<std::string> opt_text(const json* member) { return read_text(or_null(member)); }
std::optional<double> opt_f64(const json* member) { return read_f64(or_null(member)); }
std::optional<std::int64_t> opt_i64(const json* member) { return read_i64(or_null(member)); }
std::optional<bool> opt_bool(const json* member) { return read_bool(or_null(member)); }

// A list that must be an array when present (null is an error, not absent).
const json& required_array(const json& value) {
    // Returns its argument, so it can sit inline in a range-for, as in read_accounts_body.
    if (!value.is_array()) throw invalid_type_error(value, "a sequence");
    return value;
}

std::vector<std::string> text_list(const json& value) {
    required_array(value);
    // The list reader's result is dereferenced without a check once the value is known to be an
    // array.
    return *read_text_list(value);
}

constexpr std::array<std::string_view, 5> quote_keys = {"symbol", "bid", "ask", "markPrice", "date"};
constexpr std::array<std::string_view, 6> trade_keys = {"symbol", "last", "volume", "quantity", "time", "lastDirection"};
constexpr std::array<std::string_view, 8> summary_keys = {"symbol",        "dayHigh",      "dayLow",       "dayOpen",
                                                          "dayClosePrice", "prevDayClose", "openInterest", "quantity"};
constexpr std::array<std::string_view, 2> accounts_keys = {"currentAccount", "availableAccounts"};
constexpr std::array<std::string_view, 6> account_keys = {"id",         "accountCode",     "paperMoney",
                                                          "cashType",   "tradeAssetTypes", "currency"};
constexpr std::array<std::string_view, 1> metrics_body_keys = {"allMetrics"};
constexpr std::array<std::string_view, 1> short_locate_keys = {"destinationCodes"};
constexpr std::array<std::string_view, 3> envelope_keys = {"type", "accountId", "body"};

}  // namespace

// Each lookup gives the member's place in the same table wire_members uses, or nullopt for a name
// the record does not have.
std::optional<std::size_t> quote_wire_field(std::string_view key) { return match_key(key, quote_keys); }
std::optional<std::size_t> trade_wire_field(std::string_view key) { return match_key(key, trade_keys); }
std::optional<std::size_t> summary_wire_field(std::string_view key) { return match_key(key, summary_keys); }
std::optional<std::size_t> accounts_body_field(std::string_view key) { return match_key(key, accounts_keys); }
std::optional<std::size_t> dxtrade_account_field(std::string_view key) { return match_key(key, account_keys); }
std::optional<std::size_t> account_metrics_body_field(std::string_view key) { return match_key(key, metrics_body_keys); }
std::optional<std::size_t> short_locate_destinations_body_field(std::string_view key) {
    return match_key(key, short_locate_keys);
}

WsEnvelope read_ws_envelope(std::string_view text) {
    // The callback sees the top-level keys as they are parsed, before a later duplicate replaces one.
    std::array<bool, 3> seen{};
    const auto on_event = [&](int depth, json::parse_event_t event, json& parsed) {
        // A key event at depth 1 is a key of the top-level object, so keys of nested objects, such
        // as those inside body, are not counted. Returning true keeps every parsed value.
        if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
            if (auto place = match_key(parsed.get_ref<const std::string&>(), envelope_keys)) {
                if (seen[*place]) throw duplicate_field_error(envelope_keys[*place]);
                seen[*place] = true;
            }
        }
        return true;
    };
    json value;
    try {
        value = parse_outside_json(text, on_event);
    } catch (const JsonTextError& e) {
        // The parser's text errors are rethrown as CoreError::json with the same message.
        fail(e.what());
    }
    const auto members = wire_members(value, envelope_keys, ws_envelope_expecting, "struct WsEnvelope with 3 elements");
    if (members[0] == nullptr) throw missing_field_error("type");
    auto type = opt_text(members[0]);
    // A type member that does not read as text is reported with its own value.
    if (!type) throw invalid_type_error(*members[0], "a string");
    // A missing accountId or body becomes JSON null rather than an error.
    return WsEnvelope{*type, members[1] ? *members[1] : json(), members[2] ? *members[2] : json()};
}

DxTradeAccount read_dxtrade_account(const json& value) {
    const auto m = wire_members(value, account_keys, dxtrade_account_expecting, "struct DxTradeAccount with 6 elements");
    if (m[0] == nullptr) throw missing_field_error("id");
    DxTradeAccount account;
    // The id is kept as raw JSON of whatever type the server sent. Only its presence is checked.
    account.id = *m[0];
    account.account_code = opt_text(m[1]);
    account.paper_money = opt_bool(m[2]);
    account.cash_type = opt_text(m[3]);
    account.trade_asset_types = read_text_list(or_null(m[4]));
    account.currency = opt_text(m[5]);
    return account;
}

AccountsBody read_accounts_body(const json& value) {
    const auto m = wire_members(value, accounts_keys, accounts_body_expecting, "struct AccountsBody with 2 elements");
    AccountsBody body;
    // An absent or null current account leaves it unset. Any account that fails to read aborts the
    // whole body.
    if (m[0] != nullptr && !m[0]->is_null()) body.current_account = read_dxtrade_account(*m[0]);
    if (m[1] != nullptr) {
        // A present availableAccounts member must be an array, and null is an error here.
        for (const auto& element : required_array(*m[1])) body.available_accounts.push_back(read_dxtrade_account(element));
    }
    return body;
}

AccountMetricsBody read_account_metrics_body(const json& value) {
    const auto m = wire_members(value, metrics_body_keys, account_metrics_body_expecting, "");
    AccountMetricsBody body;
    if (m[0] != nullptr) body.all_metrics = read_account_metrics(*m[0]);
    return body;
}

ShortLocateDestinationsBody read_short_locate_destinations_body(const json& value) {
    const auto m = wire_members(value, short_locate_keys, short_locate_destinations_body_expecting, "");
    ShortLocateDestinationsBody body;
    // A present destination list must be an array; an absent one leaves the list empty.
    if (m[0] != nullptr) body.destination_codes = text_list(*m[0]);
    return body;
}

QuoteWire read_quote_wire(const json& value) {
    const auto m = wire_members(value, quote_keys, quote_wire_expecting, "");
    // The arguments follow the key table's order: symbol, bid, ask, markPrice, date.
    return QuoteWire{opt_text(m[0]), opt_f64(m[1]), opt_f64(m[2]), opt_f64(m[3]), opt_i64(m[4])};
}

TradeWire read_trade_wire(const json& value) {
    const auto m = wire_members(value, trade_keys, trade_wire_expecting, "");
    // lastDirection is read as an integer, like volume, quantity and time.
    return TradeWire{opt_text(m[0]), opt_f64(m[1]), opt_i64(m[2]), opt_i64(m[3]), opt_i64(m[4]), opt_i64(m[5])};
}

SummaryWire read_summary_wire(const json& value) {
    const auto m = wire_members(value, summary_keys, summary_wire_expecting, "");
    return SummaryWire{opt_text(m[0]), opt_f64(m[1]), opt_f64(m[2]), opt_f64(m[3]),
                       opt_f64(m[4]),  opt_f64(m[5]), opt_i64(m[6]), opt_i64(m[7])};
}

}  // namespace tallomir
