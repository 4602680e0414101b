// DxTradeClient: construction, session headers, and the account, quote and history operations.
#include "dxtrade/client.h"

#include "diag.h"
#include "dxtrade/stream_reader.h"
#include "dxtrade/url.h"
#include "util/json_writer.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <fmt/format.h>

namespace tallomir {

namespace {

// Every trailing slash goes, so "a//" becomes "a"; the paths appended later begin with "/", which
// keeps exactly one slash between the parts.
std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// U mod 9000, U the 16 bytes of a fresh version-4 UUID read as one big-endian integer: the session's first
// request number is 1000 plus this, and each later one the next (9999 is followed by 1000).
unsigned random_request_offset() {
    boost::uuids::uuid id = boost::uuids::random_generator()();
    unsigned remainder = 0;
    // The remainder is folded byte by byte and stays below 9000, so remainder * 256 + byte cannot
    // overflow; for example, the bytes 0x01, 0x00 give 1, then 256.
    for (std::uint8_t byte : id) remainder = (remainder * 256 + byte) % 9000;
    return remainder;
}

// Symbols go through the JSON library, so a quote or backslash in a symbol is escaped in the
// request body.
std::string symbol_array(const std::vector<std::string>& symbols) {
    nlohmann::json array = nlohmann::json::array();
    for (const std::string& symbol : symbols) array.push_back(symbol);
    return json_text(array);
}

}  // namespace

// The counter starts at a random offset, so different sessions begin at different request numbers.
DxTradeClient::DxTradeClient(std::string base_url, std::string csrf_token, std::string tracking_id, HttpAgent agent,
                             CookieJar cookie_jar, std::optional<std::string> current_account_id, DxTimings timings,
                             std::shared_ptr<StreamReaderStop> stream_stop)
    : base_url_(without_trailing_slashes(std::move(base_url))),
      csrf_token_(std::move(csrf_token)),
      tracking_id_(std::move(tracking_id)),
      agent_(std::move(agent)),
      timings_(timings),
      stream_stop_(std::move(stream_stop)),
      cookie_jar_(std::move(cookie_jar)),
      current_account_id_(std::move(current_account_id)),
      request_counter_(random_request_offset()) {}

// The Cookie value is read from the jar under its lock on every call, so a request made after
// switch_account carries the cookies as they stand then.
HeaderList DxTradeClient::default_headers() const {
    std::lock_guard lock(cookie_jar_mutex_);
    return rest_headers(base_url_, csrf_token_, tracking_id_, cookie_header(cookie_jar_));
}

std::optional<std::string> DxTradeClient::current_account_id() const {
    std::lock_guard lock(current_account_mutex_);
    return current_account_id_;
}

CookieJar DxTradeClient::cookie_jar() const {
    std::lock_guard lock(cookie_jar_mutex_);
    return cookie_jar_;
}

// fetch_add returns the value before the increment: a counter of 8999 gives 9999, and 9000 gives
// 1000.
unsigned DxTradeClient::next_request_number() const { return 1000 + request_counter_.fetch_add(1) % 9000; }

HttpResponse DxTradeClient::send_session(const std::string& method, const std::string& url, const HeaderList& headers,
                                         std::optional<std::string> body) const {
    HttpRequest request{method, url, headers, std::move(body)};
    return agent_.send(request);
}

HttpResponse DxTradeClient::send_checked(const std::string& method, const std::string& url,
                                         std::optional<std::string> body) const {
    // The headers are built at send time, with the jar's current cookies.
    HttpResponse response = send_session(method, url, default_headers(), std::move(body));
    // An unfollowed redirect is no answer of the operation either.
    if (response.status >= 300) throw check_response(response);
    return response;
}

void DxTradeClient::switch_account(const std::string& account_id) const {
    // The jar lock is held for the whole switch because dx_switch_account is handed cookie_jar_
    // itself; meanwhile, building headers for other requests waits.
    std::optional<CoreError> refused;
    {
        std::lock_guard lock(cookie_jar_mutex_);
        refused = dx_switch_account(agent_, base_url_, csrf_token_, account_id, cookie_jar_);
    }
    // A refused switch must not pass for a success: orders would go to an account the back end did not select.
    if (refused) throw *refused;
    // The account id changes only after a switch that was not refused, so current_account_id()
    // does not report an account the back end turned down.
    std::lock_guard lock(current_account_mutex_);
    current_account_id_ = account_id;
}

void DxTradeClient::subscribe_quotes(const std::vector<std::string>& symbols) const {
    const bool debug = rest_debug_enabled();
    std::optional<CoreError> first_failure;

    const std::string instruments_url = base_url_ + "/api/instruments/subscribeInstrumentSymbols";
    const std::string instruments_body = "{\"instruments\":" + symbol_array(symbols) + "}";
    if (debug) diag_line("[instruments] PUT {} body={}", instruments_url, instruments_body);
    // Both subscriptions are tried even when the first fails; afterwards the first failure is
    // thrown, and the second only when the first request succeeded.
    try {
        HttpResponse response = send_checked("PUT", instruments_url, instruments_body);
        // Only the first 500 characters of the answer go into the diagnostic line.
        if (debug) diag_line("[instruments] subscribe response: {}", first_characters(body_text_or_empty(response), 500));
    } catch (const CoreError& error) {
        if (debug) diag_line("[instruments] subscribe failed: {}", error.detail());
        first_failure = error;
    }

    const std::string quotes_url = base_url_ + "/api/marketdata";
    const std::string quotes_body = "{\"symbolsToAdd\":" + symbol_array(symbols) + ",\"symbolsToRemove\":[]}";
    if (debug) diag_line("[quotes] PUT {} body={}", quotes_url, quotes_body);
    try {
        HttpResponse response = send_checked("PUT", quotes_url, quotes_body);
        if (debug) {
            diag_line("[quotes] marketdata subscribe response: {}", first_characters(body_text_or_empty(response), 500));
        }
    } catch (const CoreError& error) {
        if (debug) diag_line("[quotes] marketdata subscribe failed: {}", error.detail());
        if (!first_failure) first_failure = error;
    }
    if (first_failure) throw *first_failure;
}

void DxTradeClient::request_order_history(std::int64_t from_ms, std::int64_t to_ms) const {
    const bool debug = rest_debug_enabled();
    // from and to are plain integers, so they need no escaping in the query.
    const std::string url = fmt::format("{}/api/orders/historyToOrders?from={}&to={}", base_url_, from_ms, to_ms);
    if (debug) diag_line("[orders] POST {}", url);
    try {
        // The answer body is not read; only a failure status matters here.
        send_checked("POST", url, std::nullopt);
    } catch (const CoreError& error) {
        if (debug) diag_line("[orders] historyToOrders failed: {}", error.detail());
        // The same CoreError is rethrown after it is logged.
        throw;
    }
    if (debug) diag_line("[orders] historyToOrders request accepted");
}

// Always empty, as is get_orders.
event::Positions DxTradeClient::get_positions() const { return {}; }

event::Orders DxTradeClient::get_orders() const { return {}; }

std::string DxTradeClient::broker_name() const { return "dxtrade"; }

void DxTradeClient::disconnect() const {
    // When no stream stop was given, disconnect does nothing.
    if (stream_stop_) stream_stop_->end_reader(timings_.close_timeout);
}

}  // namespace tallomir
