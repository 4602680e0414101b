/*
 * Tests the number and string formatting used for the JSON snapshot and debug text.
 * json_float_text and debug_float_text share most forms but switch to exponent notation at
 * different small magnitudes and write non-finite values differently, and a random check holds
 * JSON fractions to the digits std::to_chars gives. The JSON string writer is checked for escapes,
 * replacement of invalid UTF-8 and the same output at every position, json_text for compact output
 * with sorted keys, JsonObjectWriter for keeping the order fields are written in, and debug_text
 * for quoted strings, optionals, lists and maps.
 */
#include "util/debug_text.h"
#include "util/float_format.h"
#include "util/json_writer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

namespace tallomir {
namespace {

// NaN and infinity have no JSON number form; the expected JSON text for them is null.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(FloatFormatTest, JsonAndDebugForms) {
    struct Case {
        double value;
        const char* json;
        const char* debug;
    };
    // Whole values keep a trailing .0. JSON uses fixed digits from 1e-5 up to below 1e16, while
    // debug text already switches to exponent form below 1e-4, as 1e-5 and 1.5e-5 show. Exponents
    // carry no plus sign or leading zeros, and a whole mantissa has no fraction, as in 1e16.
    const Case cases[] = {
        {100.0, "100.0", "100.0"},
        {0.1, "0.1", "0.1"},
        {0.25, "0.25", "0.25"},
        {1500.0, "1500.0", "1500.0"},
        {-2.5, "-2.5", "-2.5"},
        {0.0, "0.0", "0.0"},
        {-0.0, "-0.0", "-0.0"},
        {1e15, "1000000000000000.0", "1000000000000000.0"},
        {1.2345e15, "1234500000000000.0", "1234500000000000.0"},
        {1e16, "1e16", "1e16"},
        {1.5e16, "1.5e16", "1.5e16"},
        {1e21, "1e21", "1e21"},
        {-1e21, "-1e21", "-1e21"},
        {1e-4, "0.0001", "0.0001"},
        {1e-5, "0.00001", "1e-5"},
        {1.5e-5, "0.000015", "1.5e-5"},
        {1e-6, "1e-6", "1e-6"},
        {1e-7, "1e-7", "1e-7"},
        {1.5e-7, "1.5e-7", "1.5e-7"},
        {5e-324, "5e-324", "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308", "1.7976931348623157e308"},
        {0.30000000000000004, "0.30000000000000004", "0.30000000000000004"},
        {123456.789, "123456.789", "123456.789"},
        {123456789.125, "123456789.125", "123456789.125"},
        {187.37, "187.37", "187.37"},
        {-0.07, "-0.07", "-0.07"},
        {-1.0, "-1.0", "-1.0"},
        {2.0 / 3.0, "0.6666666666666666", "0.6666666666666666"},
        {9.99e-6, "9.99e-6", "9.99e-6"},
        {1.25e-5, "0.0000125", "1.25e-5"},
        {1e15 + 0.5, "1000000000000000.5", "1000000000000000.5"},
        {4503599627370495.5, "4503599627370495.5", "4503599627370495.5"},
        {9007199254740992.0, "9007199254740992.0", "9007199254740992.0"},
        {9007199254740994.0, "9007199254740994.0", "9007199254740994.0"},
        {9999999999999998.0, "9999999999999998.0", "9999999999999998.0"},
        {9223372036854775808.0, "9.223372036854776e18", "9.223372036854776e18"},
        {1e22, "1e22", "1e22"},
        {std::numeric_limits<double>::min(), "2.2250738585072014e-308", "2.2250738585072014e-308"},
        {-1e-323, "-1e-323", "-1e-323"},
        {nan, "null", "NaN"},
        {inf, "null", "inf"},
        {-inf, "null", "-inf"},
    };
    for (const auto& c : cases) {
        // The expected text is streamed on failure so the failing case can be found.
        EXPECT_EQ(json_float_text(c.value), c.json) << c.json;
        EXPECT_EQ(debug_float_text(c.value), c.debug) << c.debug;
    }
}

TEST(FloatFormatTest, TextReadsBackToTheSameValue) {
    // 9007199254740993.0 is not exact as a double and rounds to a neighbour, and 4.9e-320 is
    // subnormal; only reading back to the same double is checked.
    const double values[] = {0.1, 1.0 / 3.0, 2.0 / 3.0 * 1e-9, 9007199254740993.0, 123.456e200, 4.9e-320};
    for (const double value : values) {
        EXPECT_EQ(std::strtod(json_float_text(value).c_str(), nullptr), value) << json_float_text(value);
    }
}

// Values that are not whole, in the plain range, have exactly the digits of the standard library's shortest
// fixed form: prices with a few decimals, sums of them, thirds, and values one step away from those.
TEST(FloatFormatTest, PlainFractionsMatchTheShortestFixedForm) {
    // A fixed seed makes any failing value come back on each run.
    std::mt19937_64 random(7);
    const double powers[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    auto check = [](double value) {
        const double magnitude = std::fabs(value);
        // Whole values are skipped because JSON adds .0 where the fixed form does not, and outside
        // 1e-5 to 1e16 the JSON text is in exponent form.
        if (magnitude < 1e-5 || magnitude >= 1e16 || magnitude == std::floor(magnitude)) return;
        char expected[400];
        // Without a precision, to_chars writes the shortest digits that read back to the same
        // value.
        char* end = std::to_chars(expected, expected + sizeof expected, value, std::chars_format::fixed).ptr;
        ASSERT_EQ(json_float_text(value), std::string(expected, end));
    };
    for (int i = 0; i < 200000; ++i) {
        // Up to eight digits over a power of ten up to 1e8, for example 12345678 / 100 =
        // 123456.78.
        const double price = static_cast<double>(random() % 100000000) / powers[random() % 9];
        check(price);
        check(-price);
        check(price / 3.0);
        // Prices near 187.25 in cent steps, whose sums often carry binary rounding error.
        check(187.25 + static_cast<double>(random() % 7) + static_cast<double>(random() % 100) * 0.01);
        // The next doubles above and below the price, one step away.
        check(std::nextafter(price, 1e300));
        check(std::nextafter(price, 0.0));
        // Shifting out 11 bits leaves 53, which a double holds exactly, and scaling by 2 to the
        // minus 0 to 79 gives exact binary fractions with long decimal expansions.
        check(std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 80)));
    }
}

TEST(JsonWriterTest, StringEscapes) {
    std::string out;
    using namespace std::string_literals;
    append_json_string(out, "q\" b\\ \b\t\n\f\r \x01\x1f\x7f \xC3\xA9 \0!"s);
    EXPECT_EQ(out, "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f\x7f \xC3\xA9 \\u0000!\"");
}

// Whatever its place in a long text, a byte is written as it is written alone.
TEST(JsonWriterTest, EveryPlaceInALongTextEscapesTheSame) {
    // 0xFF is not valid UTF-8 on its own, so it checks that the replacement is also the same at
    // every position.
    const char specials[] = {'"', '\\', '\n', '\x01', '\x1f', '\x7f', ' ', '~', '\xFF'};
    for (const char special : specials) {
        std::string alone;
        append_json_string(alone, std::string(1, special));
        // Drops the surrounding quotes, leaving just the written form of the byte.
        alone = alone.substr(1, alone.size() - 2);
        for (std::size_t place = 0; place < 20; ++place) {
            std::string text(20, 'a');
            text[place] = special;
            std::string out;
            append_json_string(out, text);
            EXPECT_EQ(out, "\"" + std::string(place, 'a') + alone + std::string(19 - place, 'a') + "\"")
                << int(special) << " at " << place;
        }
    }
}

TEST(JsonWriterTest, InvalidUtf8IsReplacedNotThrown) {
    std::string out;
    // The literal is split so b is not read as a further hex digit of \xFF. The cut-off sequence
    // E2 82 at the end becomes a single U+FFFD.
    append_json_string(out, "a\xFF" "b\xE2\x82");
    EXPECT_EQ(out, "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
    // A clean run first, then a bad byte, then something to escape.
    out.clear();
    // A lone lead byte \xC3 before a space is replaced while the space is kept, and the escapes
    // after it still apply.
    append_json_string(out, "plain run \xC3\xA9\xC3 \"\n");
    EXPECT_EQ(out, "\"plain run \xC3\xA9\xEF\xBF\xBD \\\"\\n\"");
}

TEST(JsonWriterTest, AnyJsonIsCompactWithSortedKeys) {
    const auto value = nlohmann::json::parse(R"({"b": [1, -2, 18446744073709551615, 1.0, 1e21, null, true],
        "a": {"z": "x", "B": false}, "": 0.5})");
    // The largest 64-bit unsigned value stays exact and 1.0 keeps its fraction; keys are sorted
    // bytewise, so "" comes before "a" and "B" before "z".
    EXPECT_EQ(json_text(value), R"({"":0.5,"a":{"B":false,"z":"x"},"b":[1,-2,18446744073709551615,1.0,1e21,null,true]})");

    nlohmann::json built;
    // NaN stored in a JSON value is written as null, and an invalid byte in a value string is
    // replaced.
    built["n"] = nan;
    built["s"] = "\xFF";
    EXPECT_EQ(json_text(built), "{\"n\":null,\"s\":\"\xEF\xBF\xBD\"}");
}

TEST(JsonWriterTest, ObjectWriterKeepsTheOrderWritten) {
    std::string out;
    // The writer appends to out, and close ends the object.
    JsonObjectWriter w(out);
    w.field("z", std::optional<std::string>("t"));
    w.field("a", std::optional<double>());
    w.field("m", std::optional<double>(2.0));
    w.field("i", std::optional<std::int64_t>(-7));
    w.field("b", true);
    w.field("c", "plain");
    w.field("q\"\xC3\xA9\xFF", std::optional<std::int32_t>(0));  // a key from data (a symbol) is escaped too
    w.close();
    // Keys keep the order they were written in, and an empty optional is written as null.
    EXPECT_EQ(out, "{\"z\":\"t\",\"a\":null,\"m\":2.0,\"i\":-7,\"b\":true,\"c\":\"plain\","
                   "\"q\\\"\xC3\xA9\xEF\xBF\xBD\":0}");
}

TEST(DebugTextTest, PrimitivesOptionalsListsMaps) {
    // Quotes, backslashes and the usual control characters get backslash escapes.
    EXPECT_EQ(debug_text(std::string("say \"hi\"\\\n\t")), R"("say \"hi\"\\\n\t")");
    EXPECT_EQ(debug_text(std::string("\x01")), R"("\u{1}")");
    EXPECT_EQ(debug_text(std::optional<std::string>()), "None");
    EXPECT_EQ(debug_text(std::optional<std::string>("A1")), R"(Some("A1"))");
    EXPECT_EQ(debug_text(std::optional<double>(1.0)), "Some(1.0)");
    EXPECT_EQ(debug_text(std::optional<bool>(false)), "Some(false)");
    EXPECT_EQ(debug_text(std::optional<std::int64_t>(-3)), "Some(-3)");
    EXPECT_EQ(debug_text(std::vector<std::string>{"a", "b"}), R"(["a", "b"])");
    EXPECT_EQ(debug_text(std::vector<std::string>{}), "[]");
    EXPECT_EQ(debug_text(std::optional<std::vector<std::string>>(std::vector<std::string>{"x"})), R"(Some(["x"]))");
    EXPECT_EQ(debug_text(std::map<std::string, std::string>{{"k", "v"}, {"l", "w"}}), R"({"k": "v", "l": "w"})");
}

}  // namespace
}  // namespace tallomir
