// The built-in behaviour of each DXtrade route: what a real back end answers when nothing is scripted.
#include "fake_dxtrade.h"
#include "fake_routes.h"

#include <algorithm>
#include <cctype>

namespace tallomir::fake {

namespace {

using json = nlohmann::json;

// Removes leading and trailing whitespace only. Blanks inside the text are kept.
std::string trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

Answer error(int status, const std::string& message) { return Answer::json(status, json{{"error", message}}.dump()); }

// The Secure attribute is added only when the fake serves TLS.
std::string cookie_attributes(bool tls) { return tls ? "; Path=/; Secure; HttpOnly" : "; Path=/; HttpOnly"; }

// Percent-encodes every byte outside letters, digits and "-._:". A space becomes "%20": its byte
// 0x20 gives the high nibble 2 and the low nibble 0.
std::string encode_cookie_value(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == ':') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Parsing is done without exceptions, so malformed text and valid non-object JSON both give
// nullopt.
std::optional<json> parse_object(const std::string& body) {
    json value = json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

// Checks an order body the way the back end's order service does; returns the complaint or "".
std::string order_complaint(const json& order, const std::vector<std::string>& accounts) {
    // The string fields are checked first. Any of them missing or non-string gives a complaint
    // naming the first one found.
    for (const char* key : {"accountId", "orderSide", "orderType", "requestId", "timeInForce"})
        if (!order.contains(key) || !order[key].is_string()) return std::string("missing or invalid ") + key;
    // The account must be one the fake was configured with.
    if (std::find(accounts.begin(), accounts.end(), order["accountId"].get<std::string>()) == accounts.end())
        return "unknown account " + order["accountId"].get<std::string>();
    if (!order.contains("directExchange") || !order["directExchange"].is_boolean()) return "missing directExchange";
    if (!order.contains("quantity") || !order["quantity"].is_number()) return "missing or invalid quantity";
    const std::string side = order["orderSide"];
    if (side != "BUY" && side != "SELL") return "invalid orderSide " + side;
    const double quantity = order["quantity"].get<double>();
    // The quantity sign must match the side: a SELL needs a negative quantity and a BUY a
    // non-negative one. The check uses signbit, so -0.0 counts as a sell.
    if ((side == "SELL") != std::signbit(quantity)) return "quantity sign does not match orderSide";
    const std::string type = order["orderType"];
    // LIMIT and STOP_LIMIT need a numeric limitPrice. MARKET and other types need none.
    if ((type == "LIMIT" || type == "STOP_LIMIT") && !(order.contains("limitPrice") && order["limitPrice"].is_number()))
        return "limitPrice required for " + type;
    // Exactly one leg is accepted, and take_order relies on this when it reads legs[0].
    if (!order.contains("legs") || !order["legs"].is_array() || order["legs"].size() != 1) return "one leg expected";
    const json& leg = order["legs"][0];
    if (!leg.is_object() || !leg.contains("symbol") || !leg["symbol"].is_string()) return "leg symbol missing";
    if (!leg.contains("ratioQuantity") || !leg["ratioQuantity"].is_number_integer()) return "leg ratioQuantity missing";
    if (!leg.contains("positionEffect") || !leg["positionEffect"].is_string()) return "leg positionEffect missing";
    // An instrumentId is optional, but when present it must be an integer.
    if (leg.contains("instrumentId") && !leg["instrumentId"].is_number_integer()) return "invalid instrumentId";
    return "";
}

}  // namespace

// Splits on ';' and drops empty pieces, so a trailing ';' or an empty header adds nothing. With
// "a=1; b=2" the pieces are "a=1" and " b=2", and the second is trimmed.
std::vector<std::string> split_cookie_header(std::string_view header) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Using <= lets the last piece after the final ';' be read. start then moves one past the end
    // and the loop stops.
    while (start <= header.size()) {
        std::size_t end = header.find(';', start);
        if (end == std::string_view::npos) end = header.size();
        std::string pair = trim(header.substr(start, end - start));
        if (!pair.empty()) out.push_back(pair);
        start = end + 1;
    }
    return out;
}

json default_instruments() {
    return json::array({
        {{"id", 3438}, {"symbol", "AAPL"}, {"description", "Apple Inc."}, {"type", "STOCK"}, {"subtype", "COMMON"},
         {"currency", "USD"}, {"currencyPrecision", 2}, {"precision", 2}, {"pipsSize", 0.01},
         {"quantityIncrement", 1}, {"quantityPrecision", 0}, {"priceIncrement", 0.01}, {"lotSize", 1},
         {"multiplier", 1}, {"open", true}, {"tradingHours", "09:30-16:00"},
         {"additionalFields", {{"VELOCITY_EASY_TO_BORROW", "true"}, {"exchange", "NASDAQ"}}}},
        {{"id", 3439}, {"symbol", "AAPX"}, {"description", "Apple Leveraged ETF"}, {"type", "ETF"},
         {"currency", "USD"}, {"precision", 2}, {"open", true}, {"additionalFields", {{"VELOCITY_EASY_TO_BORROW", "false"}}}},
        {{"id", 3501}, {"symbol", "MSFT"}, {"description", "Microsoft Corp."}, {"type", "STOCK"},
         {"currency", "USD"}, {"precision", 2}, {"open", true}, {"additionalFields", {{"VISION_EASY_TO_BORROW", "true"}}}},
        {{"id", 7001}, {"symbol", "EUR/USD"}, {"description", "Euro vs US Dollar"}, {"type", "FOREX"},
         {"currency", "USD"}, {"precision", 5}, {"pipsSize", 0.0001}, {"open", true}},
    });
}

// Any one Cookie header that holds a session is enough.
bool FakeDxTrade::has_session(const RecordedRequest& request) const {
    for (const std::string& header : request.header_values("Cookie"))
        if (is_session_cookie_header(header)) return true;
    return false;
}

// Takes mutex_ to read the instrument list, so it must not be called while mutex_ is already held.
bool FakeDxTrade::has_instrument(const std::string& symbol) const {
    std::lock_guard lock(mutex_);
    return std::any_of(instruments_.begin(), instruments_.end(),
                       [&](const json& instrument) { return instrument.value("symbol", "") == symbol; });
}

Answer FakeDxTrade::builtin_answer(const RecordedRequest& request, const std::string& route) {
    const std::string& method = request.method;
    // The landing page is served without a session. It carries the CSRF token in a meta tag and
    // sets a fresh JSESSIONID cookie.
    if (method == "GET" && route == "/") {
        Answer page;
        page.body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>DXtrade</title>\n"
                    "<meta name=\"csrf\" content=\"" + options_.csrf_token + "\">\n"
                    "</head><body><div id=\"app\"></div></body></html>\n";
        page.headers = {{"Content-Type", "text/html; charset=utf-8"},
                        {"Set-Cookie", "JSESSIONID=" + next_token() + cookie_attributes(options_.tls)}};
        return page;
    }
    // Only the page and /api/ routes are known; anything else is a 404 before any session check.
    if (route.rfind("/api/", 0) != 0) return error(404, "Not found: " + route);

    // Login is checked before the session requirement, so it works without a cookie. Wrong
    // credentials give 401 with successful false rather than an error body.
    if (route == "/api/auth/login") {
        if (method != "POST") return error(405, "Method not allowed");
        auto body = parse_object(request.body);
        if (!body || !(*body)["username"].is_string() || !(*body)["password"].is_string())
            return error(400, "username and password expected");
        if ((*body)["username"] != options_.username || (*body)["password"] != options_.password)
            return Answer::json(401, R"({"loginInfoTO":{"successful":false,"message":"Invalid credentials"}})");
        // The session cookie's name and value come from new_session(), and the same Set-Cookie
        // attributes as the page cookie are used.
        auto [name, value] = new_session();
        Answer answer = Answer::json(200, R"({"loginInfoTO":{"successful":true,"userLogin":")" +
                                              options_.username + R"("}})");
        answer.headers = {{"Set-Cookie", name + "=" + value + cookie_attributes(options_.tls)}};
        return answer;
    }

    // Every /api/ route below login first needs a session when required, then exactly one
    // X-CSRF-Token header equal to the configured token when required. Two headers are refused
    // even if both match.
    if (options_.require_session && !has_session(request)) return error(401, "Session expired");
    if (options_.require_csrf) {
        auto tokens = request.header_values("X-CSRF-Token");
        if (tokens.size() != 1 || tokens[0] != options_.csrf_token) return error(403, "Invalid CSRF token");
    }

    // Switching records the current account, which the stream follows, and echoes it in a
    // DXACCOUNT cookie.
    if (route == "/api/accounts/switch" && method == "POST") {
        auto account = request.query_param("accountId");
        if (!account) return error(400, "accountId required");
        if (std::find(options_.accounts.begin(), options_.accounts.end(), *account) == options_.accounts.end())
            return error(403, "Account " + *account + " is not available");
        set_current_account(*account);
        Answer answer = Answer::json(200, "");
        // The account id is percent-encoded for the cookie value, so a colon stays as is and a
        // space becomes %20.
        answer.headers = {{"Set-Cookie", "DXACCOUNT=" + encode_cookie_value(*account) + "; Path=/"}};
        return answer;
    }
    // The prospective-metrics and placing routes validate the order the same way. Only the placing
    // route goes on to act.
    if ((route == "/api/prospectiveMetrics/orders/single" || route == "/api/orders/single") && method == "POST") {
        auto order = parse_object(request.body);
        if (!order) return error(400, "order JSON expected");
        std::string complaint = order_complaint(*order, options_.accounts);
        if (!complaint.empty()) return error(400, complaint);
        // The back end trades only instruments it has: any other symbol (a typo) is refused, never taken.
        const std::string symbol = (*order)["legs"][0]["symbol"];
        if (!has_instrument(symbol)) return error(400, "Instrument not found: " + symbol);
        // Prospective metrics are fixed numbers and leave the book untouched.
        if (route == "/api/prospectiveMetrics/orders/single")
            return Answer::json(200, R"({"margin":1250.5,"commission":1.0,"availableFunds":98749.5})");
        // A fresh id becomes both the orderId returned to the client and the record's orderChainId
        // for later cancels.
        const std::int64_t order_id = next_id();
        // The order goes to act() as an Order action whose body is the whole request, and the book
        // changes there, not in this handler.
        act({BackEndAction::Kind::Order, {order_id, (*order)["accountId"].get<std::string>(), *order}, "", "", ""});
        return Answer::json(200, json{{"orderId", order_id}, {"requestId", (*order)["requestId"]}}.dump());
    }
    // A cancel is always answered CANCEL_REQUESTED once both parameters are present. An unknown or
    // final order simply produces no stream update.
    if (route == "/api/orders/cancel" && method == "DELETE") {
        auto account = request.query_param("accountId");
        auto chain = request.query_param("orderChainId");
        if (!account || !chain || chain->empty()) return error(400, "accountId and orderChainId required");
        // The order part carries only the account; the chain id travels in the action's own field.
        act({BackEndAction::Kind::Cancel, {0, *account, json()}, *chain, "", ""});
        return Answer::json(200, json{{"orderChainId", *chain}, {"status", "CANCEL_REQUESTED"}}.dump());
    }
    // Position close answers CLOSE_REQUESTED immediately, and the close itself happens through
    // act().
    if (route == "/api/positions/close" && method == "POST") {
        auto body = parse_object(request.body);
        if (!body || !(*body)["positionKey"].is_object() || !(*body)["requestId"].is_string())
            return error(400, "positionKey and requestId expected");
        const json& key = (*body)["positionKey"];
        const auto text = [&](const char* name) { return key.contains(name) && key[name].is_string() ? key[name].get<std::string>() : ""; };
        // An accountId key that is present but not a string becomes an empty account. A key
        // without accountId falls back to the current account.
        const std::string account = key.contains("accountId") ? text("accountId") : current_account();
        // The code and symbol fields are passed as given, with non-strings turned into empty text.
        // close_position matches by code when a code is present and otherwise by symbol.
        act({BackEndAction::Kind::ClosePosition, {next_id(), account, json()}, "", text("positionCode"), text("symbol")});
        return Answer::json(200, json{{"requestId", (*body)["requestId"]}, {"status", "CLOSE_REQUESTED"}}.dump());
    }
    // The subscription routes only check the body's shape and answer an empty object.
    if (route == "/api/instruments/subscribeInstrumentSymbols" && method == "PUT") {
        auto body = parse_object(request.body);
        if (!body || !(*body)["instruments"].is_array()) return error(400, "instruments expected");
        return Answer::json(200, "{}");
    }
    if (route == "/api/marketdata" && method == "PUT") {
        auto body = parse_object(request.body);
        if (!body || !(*body)["symbolsToAdd"].is_array() || !(*body)["symbolsToRemove"].is_array())
            return error(400, "symbolsToAdd and symbolsToRemove expected");
        return Answer::json(200, "{}");
    }
    // History only checks that from and to parse as integers and answers an empty body.
    if (route == "/api/orders/historyToOrders" && method == "POST") {
        auto from = request.query_param("from");
        auto to = request.query_param("to");
        if (!from || !to) return error(400, "from and to required");
        // stoll accepts a leading number followed by other characters, so "12abc" passes here.
        try {
            (void)std::stoll(*from);
            (void)std::stoll(*to);
        } catch (const std::exception&) {
            return error(400, "from and to must be integers");
        }
        return Answer::json(200, "");
    }
    // Matches symbols by case-insensitive prefix, so "aa" finds AAPL and AAPX. An empty text
    // matches nothing.
    if (route == "/api/suggest" && method == "GET") {
        auto text = request.query_param("text");
        if (!text) return error(400, "text required");
        json suggests = json::array();
        std::lock_guard lock(mutex_);
        for (const json& instrument : instruments_) {
            const std::string symbol = instrument.value("symbol", "");
            if (!text->empty() && lower(symbol).rfind(lower(*text), 0) == 0) {
                suggests.push_back({{"id", instrument.value("id", json())},
                                    {"name", symbol},
                                    {"description", instrument.value("description", "")},
                                    {"type", instrument.value("type", "")}});
            }
        }
        return Answer::json(200, json{{"suggests", suggests}}.dump());
    }
    // The three query parameters must be present with the exact values shown, or the request is
    // refused before any lookup.
    if (route == "/api/instruments/info" && method == "GET") {
        auto symbol = request.query_param("symbol");
        // Comparing an optional with a string is false when the parameter is missing, so an absent
        // parameter is refused too.
        if (!symbol || request.query_param("timezoneOffset") != "-300" ||
            request.query_param("withExDividends") != "true")
            return error(400, "symbol, timezoneOffset and withExDividends required");
        std::lock_guard lock(mutex_);
        for (const json& instrument : instruments_)
            if (instrument.value("symbol", "") == *symbol) return Answer::json(200, instrument.dump());
        return error(404, "Instrument not found: " + *symbol);
    }
    // A known route called with the wrong method also lands here, with the method in the message.
    return error(404, "Not found: " + method + " " + route);
}

}  // namespace tallomir::fake
