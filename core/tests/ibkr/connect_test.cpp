// connect_ibkr against the fake gateway: client ids, errors and hints, account choice, live-account
// guard and the initial snapshot.

#include "error.h"
#include "ibkr_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tallomir {
namespace {

using namespace ibkr_test;
using fake_tws::FakeTws;

// Both hints start with a space and an em dash because they are appended to the failure message.
// The long one follows texts where the peer broke off the connection; the short one follows texts
// of a refused connection.
const std::string kLongHint =
    " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). Check that "
    "TWS is running and API connections are enabled.";
const std::string kShortHint = " \u2014 is TWS/Gateway running and accepting API connections?";

// Expects connect_ibkr to throw a Config-kind CoreError and returns its detail text. If connect
// succeeds, it records a test failure and returns "".
std::string connect_error(const Config& config) {
    try {
        connect_ibkr(config, fast_timings());
    } catch (const CoreError& error) {
        EXPECT_EQ(error.kind(), CoreError::Kind::Config);
        return error.detail();
    }
    ADD_FAILURE() << "connect succeeded";
    return "";
}

// Guards the size first, so an end longer than the text is a plain false, not an out-of-range
// compare.
bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Each connect_ibkr call uses base + CONNECT_ATTEMPTS, and failed attempts count too. With base 7
// and the counter at n, the refused attempt uses 7+n, and the two successful ones reach the fake
// as 8+n and 9+n.
TEST(ConnectIbkr, ClientIdIsBasePlusEveryEarlierAttempt) {
    FakeTws fake;
    fake.set_accounts({"DU111"});
    // Read before any attempt here, because earlier tests in this process have already advanced
    // the counter.
    const std::int32_t first = 7 + static_cast<std::int32_t>(CONNECT_ATTEMPTS.load());
    StderrCapture err;

    const std::string refused = connect_error(ibkr_config(FakeTws::closed_port(), std::nullopt, false, 7));
    EXPECT_NE(refused.find(fmt::format("(client_id={})", first)), std::string::npos) << refused;
    auto second = connect_ibkr(ibkr_config(fake.port(), std::nullopt, false, 7), fast_timings());
    auto third = connect_ibkr(ibkr_config(fake.port(), std::nullopt, false, 7), fast_timings());

    EXPECT_EQ(fake.client_ids(), (std::vector<int>{first + 1, first + 2}));
    // Only the third attempt announces client_id first+2, exactly once.
    EXPECT_EQ(err.count(fmt::format("[ibkr] connecting to 127.0.0.1:{} with client_id={}", fake.port(), first + 2)), 1u);
    // 176 is the server version the default fake reports; both successful connects log it.
    EXPECT_EQ(err.count("[ibkr] connected successfully (server_version=176)"), 2u);
}

TEST(ConnectIbkr, DefaultsToLocalGatewayAndBase2001) {
    Config config;
    config.broker.broker_type = BrokerType::Ibkr;
    const auto expected_id = 2001 + static_cast<std::int32_t>(CONNECT_ATTEMPTS.load());
    StderrCapture err;
    try {
        connect_ibkr(config, fast_timings());
    } catch (const CoreError&) {
        // Whatever listens (or not) on the default port, the attempt is announced the same way.
    }
    EXPECT_EQ(err.count(fmt::format("[ibkr] connecting to 127.0.0.1:4002 with client_id={}", expected_id)), 1u);
}

// "connection reset and No connection" matches texts of both hints and gets the long one. Matching
// is case-sensitive, and a version complaint gets no hint.
TEST(ConnectIbkr, HintIsChosenByTheFirstMatchingText) {
    struct Case {
        const char* text;
        const std::string& hint;
    };
    const std::string none;
    const Case cases[] = {
        {"failed to fill whole buffer", kLongHint},
        {"connection reset by peer", kLongHint},
        {"connect: Connection refused", kShortHint},
        {"No connection could be made", kShortHint},
        {"connection reset and No connection", kLongHint},
        {"connection refused", none},  // the tests are case-sensitive
        {"server version 173 is not supported", none},
    };
    for (const auto& c : cases) EXPECT_EQ(connect_error_hint(c.text), c.hint) << c.text;
}

// A refused port ends with the short hint, and each broken handshake ends with the long one.
// Server version 173 gives a message without any em dash, that is, with no hint appended.
TEST(ConnectIbkr, RealFailuresCarryTheirHint) {
    {
        const std::uint16_t port = FakeTws::closed_port();
        const std::string message = connect_error(ibkr_config(port));
        EXPECT_EQ(message.rfind(fmt::format("Failed to connect to TWS/Gateway at 127.0.0.1:{} (client_id=", port), 0), 0u)
            << message;
        EXPECT_NE(message.find("Connection refused"), std::string::npos) << message;
        EXPECT_TRUE(ends_with(message, kShortHint)) << message;
    }
    for (const auto mode : {fake_tws::HandshakeMode::CloseAfterAccept, fake_tws::HandshakeMode::CloseAfterHello,
                            fake_tws::HandshakeMode::ErrorThenClose}) {
        fake_tws::Options options;
        options.handshake = mode;
        FakeTws fake(options);
        const std::string message = connect_error(ibkr_config(fake.port()));
        EXPECT_TRUE(ends_with(message, kLongHint)) << message;
    }
    {
        fake_tws::Options options;
        options.server_version = 173;
        FakeTws fake(options);
        const std::string message = connect_error(ibkr_config(fake.port()));
        EXPECT_EQ(message.find("\u2014"), std::string::npos) << message;
    }
}

// The direct tws::Client connect leaves CONNECT_ATTEMPTS unchanged, since connect_ibkr's attempt
// still uses `taken`. The fake's id list reads: the other program, the refused attempt, then taken
// + 1.
TEST(ConnectIbkr, AClientIdInUseIsRefusedInTwsWords) {
    FakeTws fake;
    fake.set_accounts({"DU111"});
    StderrCapture err;
    // Another program holds the client id that the next attempt takes: the base plus the attempts so far.
    const std::int32_t taken = 900 + static_cast<std::int32_t>(CONNECT_ATTEMPTS.load());
    auto other = tws::Client::connect("127.0.0.1", fake.port(), taken, fast_timings().tws);
    const std::string message = connect_error(ibkr_config(fake.port(), std::nullopt, false, 900));
    EXPECT_EQ(message, fmt::format("Failed to connect to TWS/Gateway at 127.0.0.1:{} (client_id={}): TWS error 326: "
                                   "Unable to connect as the client id is already in use. Retry with a unique "
                                   "client id.{}",
                                   fake.port(), taken, kLongHint));
    EXPECT_TRUE(other->is_connected());
    // The next attempt takes the next id and connects beside the other program.
    auto next = connect_ibkr(ibkr_config(fake.port(), std::nullopt, false, 900), fast_timings());
    EXPECT_EQ(fake.client_ids(), (std::vector<int>{taken, taken, taken + 1}));
    // Disconnects the successful broker explicitly before the fake and the other client go out of
    // scope.
    next.broker->disconnect();
}

// The configured account is chosen only on an exact, case-sensitive match with a managed account.
// Otherwise, as with "du222", "DU999" or none, the first managed account wins. Right after connect
// the snapshot reports "Disconnected".
TEST(ConnectIbkr, ChoosesTheConfiguredAccountOnlyWhenManagedExactly) {
    struct Case {
        std::optional<std::string> configured;
        std::string chosen;
    };
    const Case cases[] = {{"DU222", "DU222"}, {"du222", "DU111"}, {"DU999", "DU111"}, {std::nullopt, "DU111"}};
    FakeTws fake;
    fake.set_accounts({"DU111", "DU222"});
    for (const auto& c : cases) {
        auto connection = connect_ibkr(ibkr_config(fake.port(), c.configured), fast_timings());
        const AppState& state = connection.snapshot;
        ASSERT_TRUE(state.current_account);
        EXPECT_EQ(state.current_account->id, c.chosen);
        EXPECT_EQ(ibkr(connection).account(), c.chosen);
        ASSERT_EQ(state.accounts.size(), 2u);
        EXPECT_EQ(state.accounts[0], make_ibkr_account("DU111"));
        EXPECT_EQ(state.accounts[1], make_ibkr_account("DU222"));
        EXPECT_FALSE(state.connected);
        EXPECT_EQ(state.status, "Disconnected");
    }
}

// paper_money is true exactly when the id starts with upper-case "DU". id and account_code both
// copy the id, currency is always "USD", and cash type and asset types stay unset.
TEST(ConnectIbkr, AccountRecordFromId) {
    for (const auto& [id, paper] : {std::pair{"DU123", true}, {"DU", true}, {"du123", false}, {"D", false},
                                    {"", false}, {"U123", false}}) {
        const Account account = make_ibkr_account(id);
        EXPECT_EQ(account.id, id);
        EXPECT_EQ(account.account_code, id);
        EXPECT_EQ(account.paper_money, paper) << id;
        EXPECT_EQ(account.currency, "USD");
        EXPECT_FALSE(account.cash_type || account.trade_asset_types);
    }
}

// The only managed account, U123, is live, so connect fails with LiveAccountGuard. The fake
// receives nothing after the managed-accounts request, id 17. Passing true as the third config
// argument lets the same account connect.
TEST(ConnectIbkr, LiveAccountIsRefusedBeforeAnyOtherRequest) {
    FakeTws fake;
    fake.set_accounts({"U123"});
    try {
        connect_ibkr(ibkr_config(fake.port()), fast_timings());
        FAIL() << "a live account connected";
    } catch (const CoreError& error) {
        EXPECT_EQ(error.kind(), CoreError::Kind::LiveAccountGuard);
        EXPECT_EQ(error.detail(), "U123");
        EXPECT_EQ(error.paper_money(), false);
    }
    ASSERT_TRUE(fake.wait_for_sessions_closed(30s));
    std::vector<int> ids;
    for (const auto& message : fake.received()) ids.push_back(message.id());
    // Whatever the handshake sent, nothing came after the managed-accounts request.
    const auto accounts_request = std::find(ids.begin(), ids.end(), 17);
    ASSERT_NE(accounts_request, ids.end());
    EXPECT_EQ(accounts_request + 1, ids.end());

    auto allowed = connect_ibkr(ibkr_config(fake.port(), std::nullopt, true), fast_timings());
    EXPECT_EQ(allowed.snapshot.current_account->id, "U123");
}

// An empty managed-account list fails with its own text, and the fake's session is closed
// afterwards.
TEST(ConnectIbkr, EmptyManagedAccountsFail) {
    FakeTws fake;
    fake.set_accounts({});
    EXPECT_EQ(connect_error(ibkr_config(fake.port())), "No managed accounts returned by TWS");
    EXPECT_TRUE(fake.wait_for_sessions_closed(30s));
}

// Request 17 is answered with error 321 instead of an account list. connect fails with the "Failed
// to get managed accounts: " prefix and closes its session.
TEST(ConnectIbkr, UnansweredManagedAccountsFailAndCloseTheConnection) {
    FakeTws fake;
    fake.fail_request(17, 321, "Error validating request");  // not an answer the request can take
    const std::string message = connect_error(ibkr_config(fake.port()));
    EXPECT_EQ(message.rfind("Failed to get managed accounts: ", 0), 0u) << message;
    EXPECT_TRUE(fake.wait_for_sessions_closed(30s));
}

// The positions are sent without their end marker, so fetching them times out. They are left out
// and logged, while the open orders still reach the snapshot.
TEST(ConnectIbkr, AListThatCannotBeHadIsLeftOutNotEmptied) {
    FakeTws fake;
    fake.set_accounts({"DU111"});
    fake.set_positions({{.account = "DU111", .con_id = 1, .symbol = "AAPL", .position = "1", .avg_cost = "1"}},
                       /*send_end=*/false);
    fake_tws::OpenOrderSpec order;
    order.order_id = 7;
    order.account = "DU111";
    fake.set_open_orders({{.open_order = order}});
    StderrCapture err;
    auto connection = connect_ibkr(ibkr_config(fake.port()), fast_timings());
    EXPECT_TRUE(connection.snapshot.positions.empty());
    EXPECT_EQ(connection.snapshot.orders.size(), 1u);
    EXPECT_EQ(err.count("[ibkr] failed to fetch positions: TWS did not complete the answer in time"), 1u);
}

// Only DU111's position is kept, because DU111 is the chosen account, and its uid is
// "account-conId". Open orders come from every account. NetLiquidation "100000.50" becomes
// 100000.5, and the P&L request (id 92) carries the account in field 2.
TEST(ConnectIbkr, SnapshotHoldsPositionsOrdersAndMetrics) {
    FakeTws fake;
    fake.set_accounts({"DU111", "DU222"});
    fake.set_positions({{.account = "DU111", .con_id = 265598, .symbol = "AAPL", .position = "-10", .avg_cost = "150.5"},
                        {.account = "DU222", .con_id = 1, .symbol = "MSFT", .position = "5", .avg_cost = "300"}});
    fake_tws::OpenOrderSpec order;
    order.order_id = 7;
    order.account = "DU222";
    fake.set_open_orders({{.open_order = order}});
    fake.set_account_summary({{"DU111", "NetLiquidation", "100000.50", "USD"}});

    auto connection = connect_ibkr(ibkr_config(fake.port()), fast_timings());
    const AppState& state = connection.snapshot;
    ASSERT_EQ(state.positions.size(), 1u);
    EXPECT_EQ(state.positions[0].uid, "DU111-265598");
    ASSERT_EQ(state.orders.size(), 1u);  // open orders of every account
    EXPECT_EQ(state.orders[0].account, "DU222");
    ASSERT_TRUE(state.metrics);
    EXPECT_EQ(state.metrics->net_liquidation, 100000.5);
    EXPECT_TRUE(fake.wait_for(92, 30s)) << "the P&L subscription was opened";
    const auto pnl = fake.received_with_id(92);
    ASSERT_FALSE(pnl.empty());
    EXPECT_EQ(pnl[0].fields.at(2), "DU111");
}

// An AccountType summary row alone produces no metrics. With no positions or orders either, only
// the account list is filled.
TEST(ConnectIbkr, NothingToReadLeavesOnlyTheAccounts) {
    FakeTws fake;
    fake.set_accounts({"DU111"});
    fake.set_account_summary({{"DU111", "AccountType", "INDIVIDUAL", ""}});
    auto connection = connect_ibkr(ibkr_config(fake.port()), fast_timings());
    EXPECT_TRUE(connection.snapshot.positions.empty());
    EXPECT_TRUE(connection.snapshot.orders.empty());
    EXPECT_FALSE(connection.snapshot.metrics);
    EXPECT_EQ(connection.snapshot.accounts.size(), 1u);
}

// After the broker disconnects, current_client throws a Config error reading "IBKR client
// disconnected" instead of returning the old client.
TEST(ConnectIbkr, CurrentClientFailsAfterDisconnect) {
    FakeTws fake;
    auto connection = connect_ibkr(ibkr_config(fake.port()), fast_timings());
    EXPECT_NO_THROW(current_client(ibkr(connection)));
    StderrCapture err;
    connection.broker->disconnect();
    try {
        current_client(ibkr(connection));
        FAIL();
    } catch (const CoreError& error) {
        EXPECT_EQ(error.fmt(), "config error: IBKR client disconnected");
    }
}

}  // namespace
}  // namespace tallomir
