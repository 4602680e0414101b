// DxTradeClient's read-only lookups: symbol suggestions and instrument information.
#include "dxtrade/client.h"

#include "dxtrade/url.h"
#include "model/json_read.h"
#include "util/json_parse.h"

#include <fmt/format.h>

#include <set>

namespace tallomir {

namespace {

using json = nlohmann::json;

// Parses a suggest answer and refuses, as its record reader does, a key of the answer (`suggests`) or of a
// suggestion (id, name, description, type) given twice. nlohmann keeps only the last of two equal keys, so
// the check runs on the parser's events.
json parse_suggest_answer(const std::string& text) {
    // One entry per open object or array; keys holds the watched keys already seen in that object,
    // last_key the latest key, so a child container can tell which key it sits under.
    struct Frame {
        bool object = false;
        std::set<std::string> keys;
        std::string last_key;
    };
    // stack[0] is the outermost container; depth 1 is the answer object, depth 3 an object inside
    // the array under "suggests".
    std::vector<Frame> stack;
    auto checked_key = [&](const std::string& key) {
        Frame& frame = stack.back();
        const std::size_t depth = stack.size();
        const bool top = depth == 1;
        // nlohmann reports a key before the start of the container it names, so stack[0].last_key
        // is already "suggests" when that array's elements open. Example:
        // {"suggests":[{"id":1,"id":2}]} reaches the second "id" at depth 3 with stack[1] an
        // array, and the insert fails.
        const bool element = depth == 3 && !stack[1].object && stack[0].object && stack[0].last_key == "suggests";
        const bool watched = (top && key == "suggests") ||
                             (element && (key == "id" || key == "name" || key == "description" || key == "type"));
        // Keys outside the watched set may repeat freely and keep nlohmann's last-wins value.
        if (watched && !frame.keys.insert(key).second) throw duplicate_field_error(key);
        frame.last_key = key;
    };
    // Always returns true: the callback only watches and never drops a value.
    json::parser_callback_t callback = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start: stack.push_back({true, {}, {}}); break;
        case json::parse_event_t::array_start: stack.push_back({false, {}, {}}); break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end: stack.pop_back(); break;
        case json::parse_event_t::key: checked_key(parsed.get<std::string>()); break;
        case json::parse_event_t::value: break;
        }
        return true;
    };
    return parse_outside_json(text, callback);
}

// Takes an object by field name or an array by position in the order id, name, description, type;
// a missing field or a short array leaves the rest null, while more than four elements throws.
SymbolSuggestion read_suggestion(const json& element) {
    static const char* const keys[] = {"id", "name", "description", "type"};
    json fields[4];
    if (element.is_object()) {
        for (int i = 0; i < 4; ++i)
            if (auto it = element.find(keys[i]); it != element.end()) fields[i] = *it;
    } else if (element.is_array()) {
        if (element.size() > 4) throw invalid_length_error(element.size(), "struct DxTradeSuggest with 4 elements");
        for (std::size_t i = 0; i < element.size(); ++i) fields[i] = element[i];
    } else {
        throw invalid_type_error(element, "struct DxTradeSuggest");
    }
    SymbolSuggestion suggestion;
    // id alone is optional: null or absent gives nullopt, anything else goes through
    // read_lenient_text.
    suggestion.id = fields[0].is_null() ? std::nullopt : read_lenient_text(fields[0]);
    suggestion.name = read_text(fields[1]);
    suggestion.description = read_text(fields[2]);
    suggestion.type = read_text(fields[3]);
    return suggestion;
}

// Accepts {"suggests":[...]} or a one-element array wrapping the list. A missing key or [] gives
// an empty list, and [a, b] throws invalid_length_error(2, ...).
std::vector<SymbolSuggestion> read_suggest_answer(const json& answer) {
    json suggests;
    if (answer.is_object()) {
        auto it = answer.find("suggests");
        if (it == answer.end()) return {};
        suggests = *it;
    } else if (answer.is_array()) {
        if (answer.size() > 1) throw invalid_length_error(answer.size(), "struct SuggestResponse with 1 element");
        if (answer.empty()) return {};
        suggests = answer[0];
    } else {
        throw invalid_type_error(answer, "struct SuggestResponse");
    }
    // A present but non-array value fails here, so {"suggests":null} throws rather than giving an
    // empty list.
    if (!suggests.is_array()) throw invalid_type_error(suggests, "a sequence");
    std::vector<SymbolSuggestion> out;
    out.reserve(suggests.size());
    for (const json& element : suggests) out.push_back(read_suggestion(element));
    return out;
}

}  // namespace

// Errors from both the parse and the record reader become json_read_error, so a caller sees one
// kind of failure for any bad body.
std::vector<SymbolSuggestion> DxTradeClient::search_symbol(const std::string& query) const {
    HttpResponse response = send_checked("GET", base_url_ + "/api/suggest?text=" + percent_encode_query(query), std::nullopt);
    const std::string& body = body_for_json(response);
    try {
        return read_suggest_answer(parse_suggest_answer(body));
    } catch (const CoreError& error) {
        throw json_read_error(error.detail());
    } catch (const JsonTextError& error) {
        throw json_read_error(error.what());
    }
}

// The time zone offset and the ex-dividend flag are fixed in the query; only the symbol varies.
Instrument DxTradeClient::get_instrument_info(const std::string& symbol) const {
    HttpResponse response = send_checked(
        "GET", base_url_ + "/api/instruments/info?symbol=" + percent_encode_query(symbol) + "&timezoneOffset=-300&withExDividends=true",
        std::nullopt);
    const std::string& body = body_for_json(response);
    try {
        return read_instrument_text(body);
    } catch (const CoreError& error) {
        throw json_read_error(error.detail());
    } catch (const nlohmann::json::exception& error) {
        throw json_read_error(error.what());
    }
}

}  // namespace tallomir
