// Splitting Atmosphere frames into the tracking id and typed messages.
#include "dxtrade/stream_frame.h"

#include <gtest/gtest.h>

namespace tallomir {
namespace {

// A 36-character dashed hex id. The table shows that parse_frame takes a part of this shape as the
// tracking id, while a part of 36 decimal digits is read as a length prefix.
constexpr const char* kId = "5d1f7a3c-9b2e-4c6d-8a1f-000000000001";

// Maps each parsed message to a name so a whole frame can be compared as one vector. Other keeps
// its wire type in the name. Kinds without a branch fall back to their variant index, so an
// unexpected kind still shows up readably in a failure.
std::vector<std::string> types(const ParsedFrame& frame) {
    std::vector<std::string> names;
    for (const auto& message : frame.messages) {
        if (const auto* other = std::get_if<StreamMessage::Other>(&message.value)) {
            names.push_back("Other:" + other->type);
        } else if (std::holds_alternative<StreamMessage::Quote>(message.value)) {
            names.push_back("Quote");
        } else if (std::holds_alternative<StreamMessage::AccountSwitched>(message.value)) {
            names.push_back("AccountSwitched");
        } else {
            names.push_back("index" + std::to_string(message.value.index()));
        }
    }
    return names;
}

// Each case gives the frame text, the tracking id expected and the message names in order. Length
// prefixes, empty parts and parts that fail to parse add nothing and do not disturb their
// neighbours. For example, "12|34||" yields neither an id nor a message.
TEST(ParseFrame, Table) {
    const std::string quote = R"({"type":"QUOTE","body":[{"symbol":"A"}]})";
    const std::string switched = R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"x|y"}})";
    struct Case {
        std::string name;
        std::string frame;
        std::optional<std::string> tracking_id;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"prefixes and separators only", "12|34||", std::nullopt, {}},
        {"id then envelope", std::string("36|") + kId + "|40|" + quote, kId, {"Quote"}},
        {"two ids: the second is read as JSON and dropped", std::string(kId) + "|" + "5D1F7A3C-9B2E-4C6D-8A1F-000000000002",
         kId, {}},
        {"36 digits are a length prefix", std::string(36, '7') + "|" + quote, std::nullopt, {"Quote"}},
        {"36 hex digits without dashes are an id", std::string(36, 'a'), std::string(36, 'a'), {}},
        {"36 characters with one outside hex", "5d1f7a3c-9b2e-4c6d-8a1f-00000000000g", std::nullopt, {}},
        {"several envelopes", quote + "|" + quote + "|12|" + switched, std::nullopt, {"Quote", "Quote", "AccountSwitched"}},
        {"a bar inside a JSON string", "99|" + switched + "|10|" + quote, std::nullopt, {"AccountSwitched", "Quote"}},
        {"envelope followed by text", quote + " x|" + quote, std::nullopt, {"Quote"}},
        {"unknown type", R"({"type":"NEWS","body":{}})", std::nullopt, {"Other:NEWS"}},
        {"envelope without type", R"({"body":{}})", std::nullopt, {}},
        {"duplicate type", R"({"type":"QUOTE","type":"TRADE","body":[]})", std::nullopt, {}},
        {"array form", R"(["QUOTE",null,[{"symbol":"A"}]])", std::nullopt, {"Quote"}},
        {"broken part between good ones", quote + R"(|{"type":"QUOTE",|x}|)" + quote, std::nullopt, {"Quote", "Quote"}},
    };
    for (const auto& c : cases) {
        // Puts the case name into any failure reported inside this iteration.
        SCOPED_TRACE(c.name);
        const ParsedFrame parsed = parse_frame(c.frame);
        EXPECT_EQ(parsed.tracking_id, c.tracking_id);
        EXPECT_EQ(types(parsed), c.messages);
    }
}

// The bars inside the JSON string do not split the part, so the whole value "a|b||c" comes back.
// The trailing separator adds no message.
TEST(ParseFrame, BarInsideStringKeepsTheWholeValue) {
    const ParsedFrame parsed = parse_frame(R"(70|{"type":"ACCOUNT_SWITCHED","body":{"accountId":"a|b||c"}}|)");
    ASSERT_EQ(parsed.messages.size(), 1u);
    EXPECT_EQ(std::get<StreamMessage::AccountSwitched>(parsed.messages[0].value).account_id, "a|b||c");
}

// The parser keeps the unfinished envelope at the end of one frame and joins it with the start of
// the next. The "B|2" id shows that a bar inside the joined string is still not a split. carried()
// is non-empty between the calls and empty once the envelope completes.
TEST(FrameParser, EnvelopeSplitAcrossFrames) {
    FrameParser parser;
    const ParsedFrame first = parser.parse(R"(12|{"type":"QUOTE","body":[{"symbol":"A"}]}|60|{"type":"ACCOUNT_SWITCHED","bo)");
    EXPECT_EQ(types(first), std::vector<std::string>{"Quote"});
    EXPECT_FALSE(parser.carried().empty());

    const ParsedFrame second = parser.parse(R"(dy":{"accountId":"B|2"}}|40|{"type":"QUOTE","body":[]})");
    EXPECT_EQ(types(second), (std::vector<std::string>{"AccountSwitched", "Quote"}));
    EXPECT_EQ(std::get<StreamMessage::AccountSwitched>(second.messages[0].value).account_id, "B|2");
    EXPECT_TRUE(parser.carried().empty());
}

// When the carried text and the next frame's start do not form an envelope, only the carried part
// is lost. The next frame's own envelope still parses, and nothing stays carried.
TEST(FrameParser, CarriedTextThatDoesNotContinueIsDroppedAlone) {
    FrameParser parser;
    parser.parse(R"({"type":"QUOTE","body":[)");
    const ParsedFrame next = parser.parse(R"(12|{"type":"QUOTE","body":[{"symbol":"B"}]})");
    EXPECT_EQ(types(next), std::vector<std::string>{"Quote"});
    EXPECT_TRUE(parser.carried().empty());
}

// The 64 given to the constructor limits the carry. The 125-character unfinished tail is over it,
// so nothing is kept. The next frame's leading `"]}` is then a broken part of its own, and only
// the envelope after it counts.
TEST(FrameParser, CarryIsBounded) {
    FrameParser parser(64);
    parser.parse(R"({"type":"QUOTE","body":[")" + std::string(100, 'x'));
    EXPECT_TRUE(parser.carried().empty());
    const ParsedFrame next = parser.parse(R"("]}|{"type":"QUOTE","body":[]})");
    EXPECT_EQ(types(next), std::vector<std::string>{"Quote"});
}

}  // namespace
}  // namespace tallomir
