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

namespace tallomir {


std::string DxTradeClient::place_order(const std::string& symbol, const std::string& side,
                                       const std::string& order_type, double quantity, std::optional<double> price,
                                       const std::string& tif, const std::optional<std::string>& position_effect,
                                       const std::optional<std::string>& instrument_id) const {
    // Any other side would be sent with a buy's sign: refuse it before anything goes out.
    if (side != "BUY" && side != "SELL")
        throw CoreError::http(fmt::format("Unsupported order side {:?}: expected \"BUY\" or \"SELL\"", side));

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
        HttpResponse response = send_session("POST", check_url, headers, payload);
        if (response.status >= 300) throw check_response(response);
        diag_line("[order] pre-check response: {}", first_characters(body_text_or_empty(response), 500));
    } catch (const CoreError& error) {
        diag_line("[order] pre-check failed (continuing): {}", error.detail());
    }

    const std::string order_url = base_url_ + "/api/orders/single";
    diag_line("[order] POST {} (order)", order_url);
    HttpResponse response = send_session("POST", order_url, headers, payload);
    if (response.status >= 300) throw check_response(response);
    return read_body_text(response);
}

std::string DxTradeClient::cancel_order(const std::string& account_id, const std::string& order_chain_id) const {
    const std::string url = fmt::format("{}/api/orders/cancel?accountId={}&orderChainId={}", base_url_,
                                        percent_encode_query(account_id), percent_encode_query(order_chain_id));
    return read_body_text(send_checked("DELETE", url, std::nullopt));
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
    return read_body_text(send_checked("POST", base_url_ + "/api/positions/close", body));
}

}  // namespace tallomir
