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

namespace tallomir {

struct LostAnswerText {
    const char* subject;
    const char* may_have;  // said when the answer timed out: the back end may still be working on it
    const char* check;
};

namespace {

const LostAnswerText kOrderLost{"Order", "the order may have been placed", "the orders list"};
const LostAnswerText kCancelLost{"Cancel", "the order may have been cancelled", "the orders list"};
const LostAnswerText kCloseLost{"Close", "the position may have been closed", "the positions and orders"};

constexpr std::int64_t kOrderListWindowMs = 24 * 60 * 60 * 1000;  // the same day of history as a refresh

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What the trader reads when an order, cancel or close may or may not have reached the back end.
CoreError unknown_outcome(const LostAnswerText& text, bool timed_out) {
    if (timed_out)
        return CoreError::order(fmt::format("{} status unknown: no answer in time; {}, check {}", text.subject,
                                            text.may_have, text.check));
    return CoreError::order(
        fmt::format("{} status unknown: the connection closed before the answer; check {}", text.subject, text.check));
}

}  // namespace

HttpResponse DxTradeClient::send_once(const LostAnswerText& lost_text, const std::string& method, const std::string& url,
                                      const HeaderList& headers, std::optional<std::string> body) const {
    try {
        return agent_.send(HttpRequest{method, url, headers, std::move(body)});
    } catch (const HttpAnswerLost& lost) {
        diag_line("[order] {} answer lost: {}", lost_text.subject, lost.detail());
        // The back end pushes the orders it holds over the stream: the page then shows what really happened.
        const std::int64_t now = now_ms();
        const std::string history_url =
            fmt::format("{}/api/orders/historyToOrders?from={}&to={}", base_url_, now - kOrderListWindowMs, now);
        try {
            HttpResponse refreshed = agent_.send(HttpRequest{"POST", history_url, default_headers(), std::nullopt},
                                                 timings_.order_list_refresh);
            if (refreshed.status >= 300) throw check_response(refreshed);
        } catch (const CoreError& error) {
            diag_line("[order] order list refresh failed: {}", error.detail());
        }
        throw unknown_outcome(lost_text, lost.timed_out());
    }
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
    HttpResponse response = send_once(kOrderLost, "POST", order_url, headers, payload);
    if (response.status >= 300) throw check_response(response);
    return read_body_text(response);
}

std::string DxTradeClient::cancel_order(const std::string& account_id, const std::string& order_chain_id) const {
    const std::string url = fmt::format("{}/api/orders/cancel?accountId={}&orderChainId={}", base_url_,
                                        percent_encode_query(account_id), percent_encode_query(order_chain_id));
    HttpResponse response = send_once(kCancelLost, "DELETE", url, default_headers(), std::nullopt);
    if (response.status >= 300) throw check_response(response);
    return read_body_text(response);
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
    HttpResponse response = send_once(kCloseLost, "POST", base_url_ + "/api/positions/close", default_headers(), body);
    if (response.status >= 300) throw check_response(response);
    return read_body_text(response);
}

}  // namespace tallomir
