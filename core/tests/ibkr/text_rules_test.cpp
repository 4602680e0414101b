// The locale-free readers of TWS value texts and user-typed order ids.

#include "ibkr/text_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace tallomir {
namespace {

// The whole text must be the number: no spaces, separators or hex. A sign, digits on either side
// of the point and an exponent with digits are allowed. Infinity names are accepted in any case,
// but not "infinit". Overflow reads as infinity, and underflow reads as 0.
TEST(DecimalNumber, ReadsOnlyPlainDecimalNotation) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string text;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"100000.50", 100000.5}, {"-3", -3.0},   {"+2.5", 2.5},     {"1e2", 100.0},   {"1E-2", 0.01},
        {"5.", 5.0},             {".5", 0.5},    {"0", 0.0},        {"inf", inf},     {"-Infinity", -inf},
        {"INF", inf},            {"1e400", inf}, {"1e-400", 0.0},   {"", std::nullopt}, {" 1", std::nullopt},
        {"1 ", std::nullopt},    {"1,000", std::nullopt}, {"0x10", std::nullopt}, {".", std::nullopt},
        {"e5", std::nullopt},    {"1e", std::nullopt},    {"1e+", std::nullopt},  {"+", std::nullopt},
        {"INDIVIDUAL", std::nullopt}, {"12abc", std::nullopt}, {"infinit", std::nullopt}, {"--1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_decimal_number(c.text), c.expected) << "text: '" << c.text << "'";
    }
    // NaN is checked apart because NaN never compares equal, so EXPECT_EQ would fail even on a
    // correct parse.
    const auto nan = parse_decimal_number("NaN");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

// A sign and leading zeros are allowed, but no spaces or point. The value must fit int32:
// -2147483648 passes and 2147483648 is refused.
TEST(OrderIdText, ReadsSigned32BitDecimalOnly) {
    struct Case {
        std::string text;
        std::optional<std::int32_t> expected;
    };
    const Case cases[] = {
        {"17", 17},         {"+17", 17},          {"0017", 17},          {"-5", -5},
        {"2147483647", 2147483647},               {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"", std::nullopt}, {"+", std::nullopt},  {"-", std::nullopt},   {"17 ", std::nullopt},
        {" 17", std::nullopt}, {"1.5", std::nullopt}, {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt}, {"99999999999999999999", std::nullopt}, {"perm:42", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_order_id(c.text), c.expected) << "text: '" << c.text << "'";
    }
}

// The full mapping can lengthen the text: ß becomes SS. Digits, spaces and punctuation pass
// unchanged.
TEST(UnicodeUpper, UsesTheFullMapping) {
    EXPECT_EQ(unicode_upper("pendingcancel"), "PENDINGCANCEL");
    EXPECT_EQ(unicode_upper("straße"), "STRASSE");
    EXPECT_EQ(unicode_upper("a-1 b"), "A-1 B");
    EXPECT_EQ(unicode_upper(""), "");
}

TEST(DebugQuoted, EscapesLikeADebugForm) {
    EXPECT_EQ(debug_quoted("XYZ"), "\"XYZ\"");
    EXPECT_EQ(debug_quoted(""), "\"\"");
    EXPECT_EQ(debug_quoted("a\"b\\c'd"), "\"a\\\"b\\\\c'd\"");
    EXPECT_EQ(debug_quoted(std::string("\0\t\n\r", 4)), "\"\\0\\t\\n\\r\"");
    EXPECT_EQ(debug_quoted("\x01\x7f"), "\"\\u{1}\\u{7f}\"");
    EXPECT_EQ(debug_quoted("e\xcc\x81"), "\"e\\u{301}\"");  // combining acute accent
    EXPECT_EQ(debug_quoted("\xc3\xa9"), "\"\xc3\xa9\"");     // a printable é stands as it is
}

// The largest double and infinity both read as unset, and other finite values, large negatives
// included, pass through.
TEST(TwsDouble, LargestDoubleIsUnset) {
    EXPECT_EQ(tws_double(1.7976931348623157e308), std::nullopt);
    EXPECT_EQ(tws_double(std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(tws_double(std::nullopt), std::nullopt);
    EXPECT_EQ(tws_double(187.5), 187.5);
    EXPECT_EQ(tws_double(-1e300), -1e300);
}

}  // namespace
}  // namespace tallomir
