/*
 * Checks config_payload_from_json and config_payload_to_json: the object form with defaults, the
 * positional array form of eight or nine values, the exact PayloadError text for values that do
 * not fit, and a round trip through the nine keys in their fixed order.
 */
#include "commands/config_payload.h"

#include <gtest/gtest.h>

namespace tallomir::commands {
namespace {

using nlohmann::json;

TEST(ConfigPayloadTest, ReadsObjectWithDefaultsAndIgnoresUnknownKeys) {
    // The unknown key "extra" is ignored rather than refused.
    const json page = {{"broker_type", "ibkr"}, {"base_url", "https://b"}, {"username", "u"}, {"password", "p"},
                       {"gateway_address", "127.0.0.1:4002"}, {"client_id", 7}, {"account_id", "A1"},
                       {"allow_live", true}, {"extra", 1}};
    const ConfigPayload read = config_payload_from_json(page);
    EXPECT_EQ(read.broker_type, "ibkr");
    EXPECT_EQ(read.gateway_address, "127.0.0.1:4002");
    EXPECT_EQ(read.client_id, 7);
    EXPECT_TRUE(read.allow_live);
    EXPECT_FALSE(read.theme.has_value());

    // Only these five keys are required; the rest take defaults, broker_type "dxtrade" and an
    // absent client_id.
    const ConfigPayload minimal = config_payload_from_json(
        {{"base_url", ""}, {"username", ""}, {"password", ""}, {"account_id", ""}, {"allow_live", false}});
    EXPECT_EQ(minimal.broker_type, "dxtrade");
    EXPECT_EQ(minimal.gateway_address, "");
    EXPECT_FALSE(minimal.client_id.has_value());
}

TEST(ConfigPayloadTest, ReadsTheArrayFormOfEightOrNineValues) {
    // Positions follow the written key order, so index 5 is client_id, here null; a ninth value is
    // the theme.
    const json eight = {"dxtrade", "https://b", "u", "p", "", nullptr, "A", false};
    EXPECT_EQ(config_payload_from_json(eight).base_url, "https://b");
    json nine = eight;
    nine.push_back("terminal");
    EXPECT_EQ(config_payload_from_json(nine).theme, "terminal");
}

TEST(ConfigPayloadTest, RefusesWhatDoesNotFit) {
    const json ok = {{"base_url", "b"}, {"username", "u"}, {"password", "p"}, {"account_id", ""}, {"allow_live", false}};
    auto with = [&](const char* key, json value) {
        json j = ok;
        j[key] = std::move(value);
        return j;
    };
    auto without = [&](const char* key) {
        json j = ok;
        j.erase(key);
        return j;
    };
    // Each entry must throw a PayloadError with exactly this text. client_id must fit i32:
    // 2147483648 is one past the maximum and -2147483649 one below the minimum, and a float is
    // refused even when whole.
    const std::vector<std::pair<json, std::string>> table = {
        {without("base_url"), "missing field `base_url`"},
        {without("allow_live"), "missing field `allow_live`"},
        {with("username", nullptr), "invalid type: null, expected a string"},
        {with("allow_live", "true"), "invalid type: string, expected a boolean"},
        {with("client_id", 2147483648LL), "invalid value: integer `2147483648`, expected i32"},
        {with("client_id", -2147483649LL), "invalid value: integer `-2147483649`, expected i32"},
        {with("client_id", 1.0), "invalid type: floating point, expected i32"},
        {json("text"), "invalid type: string, expected struct ConfigPayload"},
        {json::array({"dxtrade", "b", "u", "p", "", nullptr, "A"}),
         "invalid length 7, expected struct ConfigPayload with 9 elements"},
        {json::array({"dxtrade", "b", "u", "p", "", nullptr, "A", false, nullptr, 1}),
         "invalid length 10, expected struct ConfigPayload with 9 elements"},
    };
    for (const auto& [value, message] : table) {
        try {
            config_payload_from_json(value);
            ADD_FAILURE() << "accepted " << value.dump();
        } catch (const PayloadError& error) {
            EXPECT_EQ(error.what(), message) << value.dump();
        }
    }
    // The i32 minimum itself is accepted, and a null client_id reads as absent.
    EXPECT_EQ(config_payload_from_json(with("client_id", -2147483648LL)).client_id, INT32_MIN);
    EXPECT_FALSE(config_payload_from_json(with("client_id", nullptr)).client_id.has_value());
}

TEST(ConfigPayloadTest, WritesItsNineKeysInOrder) {
    ConfigPayload payload;
    // The quote checks escaping in the written text; an unset theme is written as null, and the
    // round trip must give back an equal payload.
    payload.base_url = "https://b\"q";
    payload.client_id = 3;
    EXPECT_EQ(config_payload_to_json(payload),
              R"({"broker_type":"dxtrade","base_url":"https://b\"q","username":"","password":"",)"
              R"("gateway_address":"","client_id":3,"account_id":"","allow_live":false,"theme":null})");
    EXPECT_EQ(config_payload_from_json(json::parse(config_payload_to_json(payload))), payload);
}

}  // namespace
}  // namespace tallomir::commands
