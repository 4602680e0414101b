// Framing and value encoding, without a socket.

#include "tws/encode.h"
#include "tws/error.h"
#include "tws/wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tallomir::tws::wire {
namespace {

// Lets expected payloads be written readably: each '|' becomes the NUL byte that ends a field on
// the wire, so "17|1|" turns into the five bytes '1', '7', NUL, '1', NUL.
std::string nul_joined(std::string text) {
    for (char& c : text) {
        if (c == '|') c = '\0';
    }
    return text;
}

// The payload "17|1|" is five bytes, so frame puts the length 5 in front as four bytes, most
// significant first; length_prefix(0x01020304) shows the same byte order.
TEST(Framing, FrameIsBigEndianLengthThenPayload) {
    const std::string framed = frame(nul_joined("17|1|"));
    EXPECT_EQ(framed, std::string("\0\0\0\x05", 4) + nul_joined("17|1|"));
    EXPECT_EQ(length_prefix(0x01020304), std::string("\x01\x02\x03\x04", 4));
}

TEST(Framing, FramesSplitAcrossReadsAndMergedInOneRead) {
    const std::string first = frame(nul_joined("9|1|42|"));
    // 70000 'x' plus one NUL makes the 70001-byte payload checked below.
    const std::string second = frame(std::string(70000, 'x') + std::string(1, '\0'));  // longer than one read
    const std::string third = frame(nul_joined("62|1|"));
    const std::string stream = first + second + third;

    // Feed the stream in every chunk size from 1 byte up: the payloads come out whole and in order.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, stream.size()}) {
        // A fresh buffer for each chunk size, so bytes left over from one pass cannot leak into
        // the next.
        FrameBuffer buffer;
        std::vector<std::string> payloads;
        // std::min shortens the last piece so no read goes past the stream's end. After every
        // append the buffer is drained, because one append can complete several frames; with the
        // whole stream as one chunk, all three come out after a single append.
        for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
            buffer.append(stream.data() + pos, std::min(chunk, stream.size() - pos));
            while (auto p = buffer.pop()) payloads.push_back(*p);
        }
        // The chunk size is streamed into the failure message, so a failure names the size that
        // broke.
        ASSERT_EQ(payloads.size(), 3u) << chunk;
        EXPECT_EQ(payloads[0], nul_joined("9|1|42|"));
        EXPECT_EQ(payloads[1].size(), 70001u);
        EXPECT_EQ(payloads[2], nul_joined("62|1|"));
    }
}

// The two prefixes give a length of zero and a length of 16777216. Both are refused from the
// prefix alone: pop throws FramingError instead of waiting for more bytes.
TEST(Framing, BadLengthsBreakTheStream) {
    for (const std::string& prefix : {std::string("\0\0\0\0", 4), std::string("\x01\0\0\0", 4)}) {
        FrameBuffer buffer;
        buffer.append(prefix.data(), prefix.size());
        EXPECT_THROW(buffer.pop(), FramingError);
    }
}

// Each NUL ends a field, so a trailing NUL adds no field of its own. "||" at the end therefore
// yields exactly one empty field, a lone NUL yields one empty field, and empty text yields none.
TEST(Framing, SplitFields) {
    EXPECT_EQ(split_fields(nul_joined("4|2|-1|2104|ok||")),
              (std::vector<std::string>{"4", "2", "-1", "2104", "ok", ""}));
    EXPECT_EQ(split_fields(nul_joined("|")), (std::vector<std::string>{""}));
    EXPECT_TRUE(split_fields("").empty());
}

// as_double_max is nullopt for every text that means "unset": empty, the largest double, a value
// that overflows to infinity, and "Infinity". read_double instead gives 0 for empty text and the
// parsed value otherwise.
TEST(Values, DecodingUnsetMarkersAndEmptyFields) {
    struct Case {
        std::string text;
        std::optional<double> as_double_max;
        double as_double;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"", std::nullopt, 0.0},
        {"1.7976931348623157E308", std::nullopt, std::numeric_limits<double>::max()},
        {"1.797693135e+308", std::nullopt, inf},  // IB's C++ spelling overflows a double
        {"Infinity", std::nullopt, inf},
        {"196.52", 196.52, 196.52},
        {"0.0", 0.0, 0.0},
        {"-12.5", -12.5, -12.5},
        {"1.0E-4", 0.0001, 0.0001},
    };
    // Each case gets two fresh readers, because every read consumes a field.
    for (const auto& c : cases) {
        FieldReader a({c.text});
        EXPECT_EQ(a.read_double_max(), c.as_double_max) << c.text;
        FieldReader b({c.text});
        EXPECT_EQ(b.read_double(), c.as_double) << c.text;
    }
}

TEST(Values, IntegersBoolsAndIds) {
    // The fields are read in order. read_int turns "" into 0. read_int_max treats the int32
    // maximum, the int64 maximum and "" as unset. read_bool is false for "" and "0". "abc" throws,
    // and the next read finds no field left.
    FieldReader r({"", "2147483647", "9223372036854775807", "", "12", "-1", "", "0", "1", "3000000000", "abc"});
    EXPECT_EQ(r.read_int(), 0);
    EXPECT_EQ(r.read_int_max(), std::nullopt);
    EXPECT_EQ(r.read_int_max(), std::nullopt);
    EXPECT_EQ(r.read_int_max(), std::nullopt);
    EXPECT_EQ(r.read_int_max(), 12);
    EXPECT_EQ(r.read_int(), -1);
    EXPECT_FALSE(r.read_bool());
    EXPECT_FALSE(r.read_bool());
    EXPECT_TRUE(r.read_bool());
    // 3000000000 exceeds the 32-bit range, which shows read_int's result is wider than 32 bits.
    EXPECT_EQ(r.read_int(), 3000000000LL);  // ids are read into 64 bits
    EXPECT_THROW(r.read_int(), DecodeError);
    EXPECT_THROW(r.read_str(), DecodeError);  // past the end
}

// Values are written in their shortest exact form with no exponent, so 1e20 comes out as all 21
// digits. Infinity and NaN are spelled as words.
TEST(Values, DoublesAreWrittenShortAndWithoutExponent) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0.0, "0"},       {100.0, "100"},         {187.5, "187.5"},
        {0.1, "0.1"},     {0.0001, "0.0001"},     {-5.25, "-5.25"},
        {1e20, "100000000000000000000"},          {std::numeric_limits<double>::infinity(), "Infinity"},
        {std::nan(""), "NaN"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(format_double(value), text);
}

TEST(Values, WriterFieldsAndUnsetValues) {
    // Each add returns the writer, so calls chain. An unset int or double becomes an empty field,
    // and true becomes "1".
    MessageWriter w;
    w.add_int(3).add_int_max(std::nullopt).add_double_max(std::nullopt).add_double_max(2.5).add_bool(true).add_str(
        "AAPL");
    EXPECT_EQ(w.payload(), nul_joined("3|||2.5|1|AAPL|"));
}

// The five texts cover an embedded NUL, a newline, a tab, a non-ASCII letter and DEL. Each must
// raise InvalidRequest with the field's label ("symbol") in the message.
TEST(Values, TextOutsidePrintableAsciiIsRefused) {
    for (const std::string& text : {std::string("A\0PL", 4), std::string("AAPL\n"), std::string("\tX"),
                                    std::string("Ä"), std::string("\x7f")}) {
        MessageWriter w;
        try {
            w.add_str(text, "symbol");
            ADD_FAILURE() << text;
        } catch (const TwsError& e) {
            EXPECT_EQ(e.kind(), TwsError::Kind::InvalidRequest);
            EXPECT_NE(std::string(e.what()).find("symbol"), std::string::npos);
        }
        // A refused string leaves nothing behind in the payload.
        EXPECT_TRUE(w.payload().empty());
    }
    MessageWriter ok;
    // Space, '!' and '~' lie at the edges of the printable range and are accepted.
    EXPECT_NO_THROW(ok.add_str(" !~BRK B"));
}

TEST(Values, NonFiniteQuantityIsRefused) {
    MessageWriter w;
    // add_decimal refuses NaN and infinity but takes finite fractions.
    EXPECT_THROW(w.add_decimal(std::nan("")), TwsError);
    EXPECT_THROW(w.add_decimal(std::numeric_limits<double>::infinity()), TwsError);
    EXPECT_NO_THROW(w.add_decimal(0.5));
}

TEST(Values, UnicodeEscapesAreUndone) {
    EXPECT_EQ(undo_unicode_escapes("Soci\\u00e9t\\u00e9 G\\u00E9n\\u00e9rale"), "Société Générale");
    // A high and low surrogate escape combine into one four-byte character; a lone surrogate
    // becomes the replacement character's bytes.
    EXPECT_EQ(undo_unicode_escapes("\\ud83d\\ude00"), "\xF0\x9F\x98\x80");  // surrogate pair
    EXPECT_EQ(undo_unicode_escapes("\\ud83d!"), "\xEF\xBF\xBD!");          // lone surrogate
    // Fewer than four hex digits are kept literally, as is a backslash not followed by 'u'.
    EXPECT_EQ(undo_unicode_escapes("\\u00"), "\\u00");                      // too short: kept
    EXPECT_EQ(undo_unicode_escapes("C:\\users"), "C:\\users");
}

TEST(Encoding, HelloIsTheSeventeenBytes) {
    // The length is passed explicitly because the expected bytes contain NULs.
    EXPECT_EQ(encode::hello(), std::string("API\0\0\0\0\x09v100..176", 17));
}

TEST(Encoding, PlaceOrderMatchesTheKnownLimitOrder) {
    // BUY 100 AAPL LMT 187.5 DAY, account DU1234567, order 42: 115 fields at server version 176.
    Contract contract;
    contract.symbol = "AAPL";
    contract.sec_type = "STK";
    contract.exchange = "SMART";
    contract.currency = "USD";
    Order order;
    order.action = "BUY";
    order.total_quantity = 100;
    order.order_type = "LMT";
    order.lmt_price = 187.5;
    order.tif = "DAY";
    order.account = "DU1234567";
    const std::string expected = nul_joined(
        "3|42|0|AAPL|STK||0|||SMART||USD|||||BUY|100|LMT|187.5||DAY||DU1234567||0||1|0|0|0|0|0|0|0||0||||||||0||-1|0|"
        "||0|||0|0||0||||||0|||||0|||||||||||0|||0|0|||0||0|0|0|0|||||||0|||||||||0|0|0||||0|||");
    EXPECT_EQ(encode::place_order(42, contract, order), frame(expected));
    EXPECT_EQ(split_fields(expected).size(), 115u);
}

TEST(Encoding, RequestsWithTheirVersionFields) {
    Contract stock;
    stock.symbol = "AAPL";
    stock.sec_type = "STK";
    stock.exchange = "SMART";
    stock.currency = "USD";
    // Each expected payload starts with the message id and, except for the PnL requests, a version
    // field. It is framed before the comparison.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {encode::start_api(28), "71|2|28||"},
        {encode::req_account_summary(9000, "All", "NetLiquidation,$LEDGER:ALL"),
         "62|1|9000|All|NetLiquidation,$LEDGER:ALL|"},
        {encode::cancel_account_summary(9000), "63|1|9000|"},
        {encode::req_positions(), "61|1|"},
        {encode::cancel_positions(), "64|1|"},
        {encode::req_all_open_orders(), "16|1|"},
        {encode::req_pnl(5, "DU1", ""), "92|5|DU1||"},
        {encode::cancel_pnl(5), "93|5|"},
        {encode::cancel_order(17), "4|1|17||"},
        {encode::req_matching_symbols(3, "AAP"), "81|3|AAP|"},
        {encode::req_contract_details(9001, stock), "9|8|9001|0|AAPL|STK||0|||SMART||USD|||0||||"},
        {encode::req_managed_accounts(), "17|1|"},
    };
    for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, frame(nul_joined(expected))) << expected;
}

}  // namespace
}  // namespace tallomir::tws::wire
