// Odd or hostile messages from the gateway: each is dropped, the reader goes on, the connection lives.

#include "test_support.h"

#include <gtest/gtest.h>

namespace tallomir::tws {
namespace {

using namespace testing;
using fake_tws::FakeTws;
using Fields = fake_tws::Fields;

// Each hostile message is followed by an error notice carrying a fresh id. Once that notice
// arrives, the reader has dropped the bad message and kept reading, without stalling or
// disconnecting.
TEST(HostileMessages, EachIsDroppedAndTheNextMessageStillArrives) {
    // This is one field of 1 << 20 = 1048576 bytes, used by the one-megabyte case.
    const std::string huge(1 << 20, 'x');
    const struct Case {
        const char* name;
        Fields fields;
    } cases[] = {
        {"id not a number", {"abc", "1", "2"}},
        {"id beyond 64 bits", {"99999999999999999999", "1"}},
        {"empty message id", {""}},
        {"openOrder cut short", {"5", "1"}},
        {"orderStatus with an overflowing number", {"3", "1", "Filled", "1e999999", "0", "0", "1", "0", "0", "0", "", "0"}},
        {"orderStatus with an overflowing order id", {"3", "99999999999999999999", "Filled"}},
        {"error with an overflowing code", {"4", "2", "1", "99999999999999999999", "text", ""}},
        {"error with no fields", {"4"}},
        {"symbolSamples with a negative count", {"79", "1", "-1"}},
        {"symbolSamples with a huge count", {"79", "1", "2000000000"}},
        {"contractDetails cut short", {"10", "1"}},
        {"position with text for numbers", {"61", "3", "DU1", "x", "AAPL", "STK"}},
        {"one field of a megabyte", {"4", "2", "-1", "2104", huge, ""}},
        {"invalid UTF-8 in a text", {"4", "2", "-1", "2104", "\xff\xfe\xc3", ""}},
        {"unknown message id", {"9999", "1", "2", "3"}},
    };
    FakeTws fake;
    auto client = connect_to(fake);
    auto updates = client->order_updates();
    // Marker ids start above 100 and rise by one per case, so a notice left from an earlier case
    // is never mistaken for the current one.
    std::int64_t marker = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.send_fields(c.fields);
        fake.push_error(++marker, 2109, "marker");
        bool seen = false;
        // Farm notices and other updates are skipped. If the 5-second deadline passes before the
        // marker arrives, the loop ends with seen still false and the case fails.
        while (auto item = updates.next(soon(5s))) {
            if (auto* n = std::get_if<Notice>(&*item); n && n->id == marker && n->message == "marker") {
                seen = true;
                break;
            }
        }
        EXPECT_TRUE(seen);
        EXPECT_TRUE(client->is_connected());
    }
    // After every case the client still answers with the accounts it got at connect, so no hostile
    // message disturbed that state.
    EXPECT_EQ(client->managed_accounts(), std::vector<std::string>{"DU1234567"});
}

TEST(HostileMessages, ABrokenFrameLengthEndsTheConnectionCleanly) {
    // A length of 0 or beyond 16 MiB means the byte stream cannot be trusted any more.
    for (const std::string& prefix : {std::string("\0\0\0\0", 4), std::string("\xff\xff\xff\xff", 4)}) {
        // Each prefix gets its own fake and client, because the connection is expected to die.
        FakeTws fake;
        auto client = connect_to(fake);
        auto updates = client->order_updates();
        // The bytes after the length never make a frame, so the client must give up on the length
        // alone.
        fake.send_bytes(prefix + "rest");
        // This drains until next returns empty. That happens either because the stream ended or
        // because the deadline passed, and the asserts below tell the two apart.
        while (updates.next(soon(5s))) {
        }
        ASSERT_TRUE(updates.ended());
        ASSERT_TRUE(updates.error());
        EXPECT_EQ(updates.error()->kind(), TwsError::Kind::ConnectionLost);
        EXPECT_FALSE(client->is_connected());
    }
}

}  // namespace
}  // namespace tallomir::tws
