// DxTradeClient's order operations: place (pre-check, then the order), cancel, close position.
#include "dxtrade/client.h"

#include "diag.h"
#include "dxtrade/order_body.h"
#include "dxtrade/url.h"
#include "util/json_writer.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include <chrono>
#include <string_view>

namespace tallomir {

struct OutcomeText {
    const char* subject;
    const char* may_have;  // said when the back end may have acted on the request
    const char* check;
};

namespace {

const OutcomeText kOrderOutcome{"Order", "the order may have been placed", "the orders list"};
const OutcomeText kCancelOutcome{"Cancel", "the order may have been cancelled", "the orders list"};
const OutcomeText kCloseOutcome{"Close", "the position may have been closed", "the positions and orders"};

constexpr std::int64_t kOrderListWindowMs = 24 * 60 * 60 * 1000;  // the same day of history as a refresh

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What the trader reads when an order, cancel or close may or may not have been done by the back end.
CoreError unknown_outcome(const OutcomeText& text, std::string_view reason, bool may_have) {
    if (may_have)
        return CoreError::order_outcome_unknown(
            fmt::format("{} status unknown: {}; {}, check {}", text.subject, reason, text.may_have, text.check));
    return CoreError::order_outcome_unknown(fmt::format("{} status unknown: {}; check {}", text.subject, reason, text.check));
}

// Whether an error answer is the back end's own verdict on the request. The back end refuses with a 4xx. A
// 5xx, whatever its body (a gateway's page, or JSON from the gateway or the back end's failing middle), says
// nothing certain about what the back end did with the request.
bool is_back_end_verdict(const HttpResponse& response) { return response.status < 500; }

}  // namespace

void DxTradeClient::refresh_order_list() const {
    // The back end pushes the orders it holds over the stream: the page then shows what really happened.
    const std::int64_t now = now_ms();
    const std::string history_url =
        fmt::format("{}/api/orders/historyToOrders?from={}&to={}", base_url_, now - kOrderListWindowMs, now);
    try {
        // On a connection of its own: the failure it follows may have closed the kept one (a gateway's 502 and
        // close), and a POST that dies on a dead kept connection is not sent again.
        HttpRequest request{"POST", history_url, default_headers(), std::nullopt};
        request.fresh_connection = true;
        HttpResponse refreshed = agent_.send(request, timings_.order_list_refresh);
        if (refreshed.status >= 300) throw check_response(refreshed);
    } catch (const CoreError& error) {
        diag_line("[order] order list refresh failed: {}", error.detail());
    }
}

std::string DxTradeClient::send_once(const OutcomeText& text, const std::string& method, const std::string& url,
                                     const HeaderList& headers, std::optional<std::string> body) const {
    const auto no_verdict = [&](std::string_view reason, bool may_have) {
        refresh_order_list();
        return unknown_outcome(text, reason, may_have);
    };
    HttpResponse response;
    try {
        response = agent_.send(HttpRequest{method, url, headers, std::move(body)});
    } catch (const HttpAnswerLost& lost) {
        diag_line("[order] {} answer lost: {}", text.subject, lost.detail());
        if (lost.timed_out()) throw no_verdict("no answer in time", true);
        throw no_verdict("the connection closed before the answer", false);
    }
    if (response.status >= 300) {
        if (is_back_end_verdict(response)) throw check_response(response);
        diag_line("[order] {} answer is not the back end's: {}", text.subject,
                  first_characters(check_response(response).detail(), 300));
        throw no_verdict(fmt::format("HTTP {} instead of the back end's answer", response.status), true);
    }
    if (response.body_error) {
        diag_line("[order] {} answer unreadable: {}", text.subject, *response.body_error);
        if (response.body_timed_out) throw no_verdict("no answer in time", true);
        throw no_verdict("the answer could not be read whole", true);
    }
    return read_body_text(response);
}

std::string DxTradeClient::place_order(const std::string& symbol, const std::string& side,
                                       const std::string& order_type, double quantity, std::optional<double> price,
                                       const std::string& tif, const std::optional<std::string>& position_effect,
                                       const std::optional<std::string>& instrument_id) const {
    // Any other side would be sent with a buy's sign: refuse it before anything goes out.
    if (side != "BUY" && side != "SELL")
        throw CoreError::order(fmt::format("Invalid order side {:?}: expected \"BUY\" or \"SELL\"", side));

    OrderBodyInput input;
    input.account_id = current_account_id().value_or("");
    input.request_id = fmt::format("gwt-uid-{}-{}", next_request_number(), tracking_id_);
    input.symbol = symbol;
    input.side = side;
    input.order_type = order_type;
    input.quantity = quantity;
    input.price = price;
    input.tif = tif;
    input.position_effect = position_effect;
    input.instrument_id = instrument_id;
    const std::string payload = order_body(input);

    const HeaderList headers = default_headers();
    diag_line("[order] payload: {}", payload);

    const std::string check_url = base_url_ + "/api/prospectiveMetrics/orders/single";
    diag_line("[order] POST {} (pre-check)", check_url);
    try {
        // Bounded short: the pre-check only informs, it must never hold the order back.
        HttpResponse response = agent_.send(HttpRequest{"POST", check_url, headers, payload}, timings_.precheck);
        if (response.status >= 300) throw check_response(response);
        diag_line("[order] pre-check response: {}", first_characters(body_text_or_empty(response), 500));
    } catch (const CoreError& error) {
        diag_line("[order] pre-check failed (continuing): {}", error.detail());
    }

    const std::string order_url = base_url_ + "/api/orders/single";
    diag_line("[order] POST {} (order)", order_url);
    return send_once(kOrderOutcome, "POST", order_url, headers, payload);
}

std::string DxTradeClient::cancel_order(const std::string& account_id, const std::string& order_chain_id) const {
    const std::string url = fmt::format("{}/api/orders/cancel?accountId={}&orderChainId={}", base_url_,
                                        percent_encode_query(account_id), percent_encode_query(order_chain_id));
    return send_once(kCancelOutcome, "DELETE", url, default_headers(), std::nullopt);
}

std::string DxTradeClient::close_position(const std::string& position_code, const std::string& symbol) const {
    const std::optional<std::string> account_id = current_account_id();
    const unsigned number = next_request_number();
    const std::string request_id =
        fmt::format("gwt-uid-{}-{}", number, boost::uuids::to_string(boost::uuids::random_generator()()));

    std::string body;
    JsonObjectWriter request(body);
    {
        JsonObjectWriter key(request.key("positionKey"));
        if (account_id) key.field("accountId", *account_id);
        key.field("positionCode", position_code);
        key.field("symbol", symbol);
        key.close();
    }
    request.field("requestId", request_id);
    request.close();
    return send_once(kCloseOutcome, "POST", base_url_ + "/api/positions/close", default_headers(), body);
}

}  // namespace tallomir
