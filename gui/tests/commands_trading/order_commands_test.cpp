// place_order, cancel_order, close_position, close_symbol_position and subscribe_quotes against a scripted
// broker, with diagnostics off.

#include "command_fixture.h"

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

namespace tallomir::test {
namespace {

using commands::PlaceOrderArgs;

// Fixture for the order commands; every test starts with no broker connected and no snapshot.
class OrderCommands : public CommandTest {
protected:
    // Instruments and positions laid out to catch wrong lookups: a second MSFT after one without an id,
    // a second AAPL position that must be ignored, a position known only by its code.
    static AppState trading_snapshot() {
        AppState state;
        // The current account gives cancel_order its account ID. NOQ has no quantity and ZERO is
        // flat, so neither can be closed.
        state.current_account = account("ACC1", true);
        state.accounts = {*state.current_account};
        state.instruments = {instrument("123", "AAPL"), instrument(std::nullopt, "MSFT"), instrument("999", "MSFT"),
                             instrument("77", "SS"), instrument("55", "TSLA")};
        state.positions = {position("AAPL", 100), position("AAPL", -50),  position("TSLA", -5),
                           position("NOQ", std::nullopt), position("SS", 3), position("ZERO", 0),
                           position(std::nullopt, 12, "CODE1")};
        return state;
    }

    // Only symbol and side vary; every other field is a LIMIT order for 10 at 1.5, GTC.
    static PlaceOrderArgs order(std::string symbol, std::string side) {
        return PlaceOrderArgs{std::move(symbol), std::move(side), "LIMIT", 10, 1.5, "GTC"};
    }
};

TEST_F(OrderCommands, PlaceOrderMarksClosingOrdersAndFindsTheInstrument) {
    store_snapshot(trading_snapshot());
    connect_broker();
    struct Case {
        const char* symbol;
        const char* side;
        std::optional<std::string> effect;
        std::optional<std::string> instrument_id;
    };
    // CLOSING is set only when the side is the exact upper-case opposite of the first position
    // found: SELL against a positive quantity, BUY against a negative one. The instrument id comes
    // from the first instrument whose symbol equals the upper-cased text.
    const Case cases[] = {
        {"aapl", "SELL", "CLOSING", "123"},       // looked up upper-cased
        {"AAPL", "BUY", std::nullopt, "123"},     // adds to a long position
        {"AAPL", "sell", std::nullopt, "123"},    // the side is compared exactly
        {"tsla", "BUY", "CLOSING", "55"},         // covers a short position
        {"TSLA", "SELL", std::nullopt, "55"},
        {"noq", "SELL", std::nullopt, std::nullopt},   // a position without quantity
        {"zero", "SELL", std::nullopt, std::nullopt},  // a flat position
        {"ß", "SELL", "CLOSING", "77"},           // full upper case: ß is SS
        {"msft", "BUY", std::nullopt, std::nullopt},   // the first MSFT has no id, and it decides
        {"code1", "SELL", std::nullopt, std::nullopt}, // a position code is no symbol here
        {"zzz", "BUY", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto result = commands::place_order(ctx(), order(c.symbol, c.side));
        ASSERT_TRUE(result.ok()) << c.symbol << " " << result.text();
        EXPECT_EQ(result.text(), "\"accepted\"");
        // The symbol reaches the broker as sent, for example "aapl", although it is looked up
        // upper-cased.
        const PlaceOrderCall expected{c.symbol, c.side, "LIMIT", 10, 1.5, "GTC", c.effect, c.instrument_id};
        // orders().back() is the call just made, since each case places exactly one order.
        EXPECT_EQ(broker->orders().back(), expected) << c.symbol << " " << c.side;
    }
}

TEST_F(OrderCommands, PlaceOrderPassesItsArgumentsThroughUnchecked) {
    connect_broker();  // no snapshot: neither instrument id nor position effect
    // A negative quantity, an unknown order type and an odd time in force all reach the broker
    // unchanged.
    const PlaceOrderArgs args{"aapl", "BUY", "WHATEVER", -3, std::nullopt, "odd tif"};
    ASSERT_TRUE(commands::place_order(ctx(), args).ok());
    const PlaceOrderCall expected{"aapl", "BUY", "WHATEVER", -3, std::nullopt, "odd tif", std::nullopt, std::nullopt};
    EXPECT_EQ(broker->orders(), std::vector<PlaceOrderCall>{expected});
}

TEST_F(OrderCommands, PlaceOrderFailures) {
    store_snapshot(trading_snapshot());
    // Without a broker the refusal writes nothing to standard error.
    std::string written = stderr_of([&] {
        EXPECT_EQ(commands::place_order(ctx(), order("AAPL", "BUY")).text(), "Not connected");
    });
    EXPECT_EQ(written, "");

    connect_broker();
    // HTTP failures come back prefixed with "HTTP error: ".
    broker->failure = CoreError::http("HTTP 400 from https://x/api/orders: rejected");
    written = stderr_of([&] {
        const auto result = commands::place_order(ctx(), order("AAPL", "BUY"));
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.text(), "HTTP error: HTTP 400 from https://x/api/orders: rejected");
    });
    // Written although diagnostics are off.
    EXPECT_EQ(written, "[order] FAILED: HTTP error: HTTP 400 from https://x/api/orders: rejected\n");

    broker->failure.reset();
    // The broker call then fails in its task. The answer starts "Task join error: " and carries
    // the failure's text, and nothing is written to standard error.
    broker->panics = true;
    written = stderr_of([&] {
        const auto result = commands::place_order(ctx(), order("AAPL", "BUY"));
        EXPECT_FALSE(result.ok());
        EXPECT_TRUE(result.text().starts_with("Task join error: ")) << result.text();
        EXPECT_NE(result.text().find("broker blew up"), std::string::npos) << result.text();
    });
    EXPECT_EQ(written, "");

    broker->panics = false;  // the failed task leaves nothing behind
    EXPECT_EQ(commands::place_order(ctx(), order("AAPL", "BUY")).text(), "\"accepted\"");
}

TEST_F(OrderCommands, CancelOrderNeedsBrokerThenAccount) {
    EXPECT_EQ(commands::cancel_order(ctx(), "chain-9").text(), "Not connected");  // checked before the account
    connect_broker();
    // The account ID comes from the snapshot's current account, so no snapshot and a snapshot
    // without a current account give the same answer.
    EXPECT_EQ(commands::cancel_order(ctx(), "chain-9").text(), "No account ID available");
    store_snapshot(AppState{});
    EXPECT_EQ(commands::cancel_order(ctx(), "chain-9").text(), "No account ID available");
    // None of the refusals reached the broker.
    EXPECT_TRUE(broker->calls().empty());

    store_snapshot(trading_snapshot());
    broker->answer = "cancel \"sent\"";
    // The broker's answer is sent back as a JSON string, with its quotes escaped.
    EXPECT_EQ(commands::cancel_order(ctx(), "chain-9").text(), R"("cancel \"sent\"")");
    // The account ID comes first, then the order chain as sent.
    EXPECT_EQ(broker->arguments().back(), (std::vector<std::string>{"ACC1", "chain-9"}));

    broker->failure = CoreError::config("Order chain-9 not found");
    EXPECT_EQ(commands::cancel_order(ctx(), "chain-9").text(), "config error: Order chain-9 not found");
}

TEST_F(OrderCommands, ClosePositionPassesCodeAndSymbolAsSent) {
    EXPECT_EQ(commands::close_position(ctx(), "CODE1", "aapl").text(), "Not connected");
    connect_broker();
    EXPECT_EQ(commands::close_position(ctx(), "CODE1", "aapl").text(), "\"accepted\"");
    EXPECT_EQ(broker->arguments().back(), (std::vector<std::string>{"CODE1", "aapl"}));
    // Broker errors are passed back with the "config error: " prefix, whatever their text.
    broker->failure = CoreError::config("close_position is not supported; use close_symbol_position");
    EXPECT_EQ(commands::close_position(ctx(), "CODE1", "aapl").text(),
              "config error: close_position is not supported; use close_symbol_position");
}

// The broker may have carried the command out: the page must not read it as a refusal, after which a trader
// would send it again.
TEST_F(OrderCommands, AnUnknownOutcomeIsNoRefusal) {
    store_snapshot(trading_snapshot());
    connect_broker();
    using Kind = commands::CommandResult::Kind;
    // Each command is wrapped in a lambda, so the same two failures can be run through all four
    // commands.
    const std::pair<const char*, std::function<commands::CommandResult()>> order_commands[] = {
        {"place_order", [&] { return commands::place_order(ctx(), order("AAPL", "BUY")); }},
        {"cancel_order", [&] { return commands::cancel_order(ctx(), "chain-9"); }},
        {"close_position", [&] { return commands::close_position(ctx(), "CODE1", "aapl"); }},
        {"close_symbol_position", [&] { return commands::close_symbol_position(ctx(), "tsla", 1.0, std::nullopt); }},
    };
    const std::string unknown = "Order status unknown: HTTP 504 instead of the back end's answer; check the orders list";
    for (const auto& [name, run] : order_commands) {
        broker->failure = CoreError::order("Order rejected: no funds");
        const auto refused = run();
        EXPECT_EQ(refused.kind(), Kind::Error) << name;
        // Order failures keep their text without a prefix and are reported as Error.
        EXPECT_EQ(refused.text(), "Order rejected: no funds") << name;

        broker->failure = CoreError::order_outcome_unknown(unknown);
        const auto open = run();
        // The unknown-outcome kind is kept apart from Error, is still not ok, and its text is
        // passed on unchanged.
        EXPECT_EQ(open.kind(), Kind::UnknownOutcome) << name;
        EXPECT_FALSE(open.ok()) << name;
        EXPECT_EQ(open.text(), unknown) << name;
    }
}

TEST_F(OrderCommands, CloseSymbolPositionSizesTheClosingOrder) {
    struct Case {
        double held;
        double fraction;
        const char* side;
        double sent;
    };
    // The cases fit this rule: the quantity sent is |held| times the fraction rounded, at least 1,
    // and never more than |held|. So 7×0.5=3.5 sends 4, 10×0.01=0.1 sends 1, 0.4×0.5 sends the
    // whole 0.4, and −2.5×1.0 sends 2.5.
    const Case cases[] = {
        {7, 0.5, "SELL", 4},   {-3, 0.5, "BUY", 2},  {1, 0.5, "SELL", 1},     {0.4, 0.5, "SELL", 0.4},
        {3, 0.99, "SELL", 3},  {10, 1.0, "SELL", 10}, {-2.5, 1.0, "BUY", 2.5}, {10, 0.01, "SELL", 1},
    };
    connect_broker();
    for (const Case& c : cases) {
        AppState state;
        state.instruments = {instrument("123", "AAPL")};
        state.positions = {position("AAPL", c.held)};
        store_snapshot(state);
        const auto result = commands::close_symbol_position(ctx(), "aapl", c.fraction, std::nullopt);
        ASSERT_TRUE(result.ok()) << result.text();
        // Always a DAY MARKET order marked CLOSING, with the side opposite to the position. Unlike
        // place_order, the symbol sent is the upper-cased "AAPL".
        const PlaceOrderCall expected{"AAPL", c.side, "MARKET", c.sent, std::nullopt, "DAY", "CLOSING", "123"};
        EXPECT_EQ(broker->orders().back(), expected) << c.held << " x " << c.fraction;
    }
}

TEST_F(OrderCommands, CloseSymbolPositionWithPriceSendsLimitAndFindsPositionCodes) {
    store_snapshot(trading_snapshot());
    connect_broker();
    // "ß" upper-cases to "SS", which finds the position of 3 and instrument 77. A price turns the
    // order into a LIMIT at that price.
    ASSERT_TRUE(commands::close_symbol_position(ctx(), "ß", 1.0, 20.25).ok());
    // "code1" matches the position code CODE1, which place_order does not use, so 12×0.5 sends 6
    // under the code. There is no instrument id because no instrument has that symbol.
    ASSERT_TRUE(commands::close_symbol_position(ctx(), "code1", 0.5, std::nullopt).ok());
    const std::vector<PlaceOrderCall> expected{
        {"SS", "SELL", "LIMIT", 3, 20.25, "DAY", "CLOSING", "77"},
        {"CODE1", "SELL", "MARKET", 6, std::nullopt, "DAY", "CLOSING", std::nullopt},
    };
    EXPECT_EQ(broker->orders(), expected);
}

TEST_F(OrderCommands, CloseSymbolPositionChecksInOrder) {
    // No snapshot, no broker.
    EXPECT_EQ(commands::close_symbol_position(ctx(), "aapl", 0.5, std::nullopt).text(), "Not connected");
    store_snapshot(trading_snapshot());
    // Position checks come before the broker check; the texts name the symbol as sent.
    EXPECT_EQ(commands::close_symbol_position(ctx(), "xyz", 0.5, std::nullopt).text(), "No position found for xyz");
    EXPECT_EQ(commands::close_symbol_position(ctx(), "noq", 0.5, std::nullopt).text(),
              "Position for noq has zero quantity");
    EXPECT_EQ(commands::close_symbol_position(ctx(), "zero", 1.0, std::nullopt).text(),
              "Position for zero has zero quantity");
    // A position that can be closed gets past the checks and only then meets the missing broker.
    EXPECT_EQ(commands::close_symbol_position(ctx(), "aapl", 0.5, std::nullopt).text(), "Not connected");

    connect_broker();
    EXPECT_EQ(commands::close_symbol_position(ctx(), "zero", 1.0, std::nullopt).text(),
              "Position for zero has zero quantity");
    // The zero-quantity refusal stops before the broker even when one is connected.
    EXPECT_TRUE(broker->calls().empty());
    broker->failure = CoreError::config("Order rejected");
    const std::string written = stderr_of([&] {
        EXPECT_EQ(commands::close_symbol_position(ctx(), "aapl", 0.5, std::nullopt).text(),
                  "config error: Order rejected");
    });
    EXPECT_EQ(written, "");  // unlike place_order, no line on failure
}

TEST_F(OrderCommands, CloseSymbolPositionRefusesFractionsOutsideZeroToOne) {
    store_snapshot(trading_snapshot());
    connect_broker();
    // Each refused fraction is echoed in the message as written here, including NaN and inf.
    const std::pair<double, const char*> refused[] = {
        {0.0, "0"},
        {-0.5, "-0.5"},
        {1.5, "1.5"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& [fraction, shown] : refused) {
        EXPECT_EQ(commands::close_symbol_position(ctx(), "aapl", fraction, std::nullopt).text(),
                  std::string("Invalid fraction ") + shown + " for aapl: it must be greater than 0 and at most 1");
    }
    // Refused before anything else is looked at.
    gui->state.set(std::nullopt);
    EXPECT_TRUE(commands::close_symbol_position(ctx(), "aapl", 2, std::nullopt).text().starts_with("Invalid fraction"));
    EXPECT_TRUE(broker->calls().empty());
}

TEST_F(OrderCommands, SubscribeQuotesPassesTheListAsSent) {
    EXPECT_EQ(commands::subscribe_quotes(ctx(), {"aapl"}).text(), "Not connected");
    connect_broker();
    // The list is forwarded unchanged: duplicates and "ß" are neither dropped nor upper-cased, and
    // an empty list is sent too.
    EXPECT_EQ(commands::subscribe_quotes(ctx(), {"aapl", "aapl", "ß"}).text(), "null");
    EXPECT_EQ(commands::subscribe_quotes(ctx(), {}).text(), "null");
    EXPECT_EQ(broker->arguments(), (std::vector<std::vector<std::string>>{{"aapl", "aapl", "ß"}, {}}));

    broker->failure = CoreError::http("HTTP 500 from https://x/api/quotes: down");
    // Subscription failures add "Subscribe failed: " in front of the broker's error text.
    EXPECT_EQ(commands::subscribe_quotes(ctx(), {"AAPL"}).text(),
              "Subscribe failed: HTTP error: HTTP 500 from https://x/api/quotes: down");
    broker->failure.reset();
    broker->panics = true;
    // A failing broker task gives the same "Task join error: " answer as in place_order.
    EXPECT_TRUE(commands::subscribe_quotes(ctx(), {"AAPL"}).text().starts_with("Task join error: "));
}

}  // namespace
}  // namespace tallomir::test
