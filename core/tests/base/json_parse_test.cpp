/*
 * Tests parse_outside_json on depth, number overflow and syntax failures, on its watch callback,
 * and on read_instrument_text, which reports the same depth limit as a CoreError. The limit is
 * probed exactly at kMaxJsonDepth and one level over, for arrays and objects alike.
 */
#include "error.h"
#include "model/records.h"
#include "util/json_parse.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tallomir {
namespace {

// For levels 3 this gives "[[[]]]": each bracket pair is one level.
std::string nested(std::size_t levels, char open = '[', char close = ']') {
    return std::string(levels, open) + std::string(levels, close);
}

// For levels 2 this gives {"a":{"a":1}}: one level per object.
std::string nested_objects(std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += R"({"a":)";
    text += "1";
    text += std::string(levels, '}');
    return text;
}

TEST(OutsideJson, LimitsAndFailures) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> error;  // a part of what(); none: parses
    };
    // The unclosed text fails on depth, not syntax, so depth is checked before the end of input;
    // the 8 MiB string shows that strings have no such limit.
    const Case cases[] = {
        {"arrays at the limit", nested(kMaxJsonDepth), std::nullopt},
        {"arrays one over", nested(kMaxJsonDepth + 1), "nesting deeper than 256 levels"},
        {"objects at the limit", nested_objects(kMaxJsonDepth), std::nullopt},
        {"objects one over", nested_objects(kMaxJsonDepth + 1), "nesting deeper than 256 levels"},
        // Far deeper than the stack would bear if anything recursed over it.
        {"a million levels", nested(1'000'000), "nesting deeper than 256 levels"},
        {"unclosed deep text", std::string(1'000'000, '['), "nesting deeper than 256 levels"},
        {"number beyond double", R"({"a":1e999})", "number overflow"},
        {"negative overflow", R"([-12e345])", "number overflow"},
        {"syntax", R"({"a":})", "parse_error"},
        {"empty", "", "parse_error"},
        {"huge string", "[\"" + std::string(8 << 20, 'x') + "\"]", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.error) {
            EXPECT_NO_THROW(parse_outside_json(c.text));
            continue;
        }
        try {
            parse_outside_json(c.text);
            ADD_FAILURE() << "parsed";
        } catch (const JsonTextError& e) {
            // The expected text need only occur within what(); an exception of another type
            // escapes the try and fails the test.
            EXPECT_NE(std::string(e.what()).find(*c.error), std::string::npos) << e.what();
        }
    }
}

TEST(OutsideJson, WatchSeesEventsAndItsErrorsPassThrough) {
    using json = nlohmann::json;
    int keys = 0;
    // The watch gets depth, event and value as a nlohmann parser callback; returning true keeps
    // every value, and the key event fires once each for "a" and "b".
    const json value = parse_outside_json(R"({"a":[1,{"b":2}]})", [&](int, json::parse_event_t event, json&) {
        if (event == json::parse_event_t::key) ++keys;
        return true;
    });
    EXPECT_EQ(keys, 2);
    EXPECT_EQ(value["a"][1]["b"], 2);

    const auto refuse = [](int, json::parse_event_t event, json&) -> bool {
        if (event == json::parse_event_t::key) throw CoreError::json("own");
        return true;
    };
    EXPECT_THROW(parse_outside_json(R"({"a":1})", refuse), CoreError);
    // The depth is checked before the watch sees the container.
    const auto refuse_end = [](int, json::parse_event_t event, json&) -> bool {
        if (event == json::parse_event_t::array_end) throw CoreError::json("own");
        return true;
    };
    EXPECT_THROW(parse_outside_json(nested(kMaxJsonDepth + 1), refuse_end), JsonTextError);
}

TEST(OutsideJson, RecordTextReaderRefusesDeepMembers) {
    // The record itself is the first level.
    EXPECT_NO_THROW(read_instrument_text(R"({"x":)" + nested(kMaxJsonDepth - 1) + "}"));
    try {
        read_instrument_text(R"({"x":)" + nested(kMaxJsonDepth) + "}");
        ADD_FAILURE() << "read";
    } catch (const CoreError& e) {
        // rfind at position 0 checks that detail() starts with the message, which then gives the
        // line and column.
        EXPECT_EQ(e.detail().rfind("nesting deeper than 256 levels at line 1 column", 0), 0u) << e.detail();
    }
    // Number overflow from the record reader also surfaces as a CoreError.
    EXPECT_THROW(read_instrument_text(R"({"x":1e999})"), CoreError);
}

}  // namespace
}  // namespace tallomir
