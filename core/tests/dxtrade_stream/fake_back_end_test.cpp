// The fake back end, set to report what it does (as in the trial of the README), as the client sees it: a
// fill moves the position, a resting limit fills once the quote reaches it, a cancel is reported done, a
// position close closes it, and a later synchronisation shows the book as the fills left it.
#include "connect_test_support.h"
#include "dxtrade/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace tallomir {
namespace {

using namespace testing;

std::optional<double> position_quantity(const AppState& state, const std::string& symbol) {
    for (const Position& position : state.positions)
        if (position.symbol == symbol) return position.quantity;
    return std::nullopt;
}

const Order* order_with_id(const AppState& state, const std::string& id) {
    for (const Order& order : state.orders)
        if (order.order_id == id) return &order;
    return nullptr;
}

// Applies what the client's stream brings until the state has `reached` a point (false after 20 s).
bool follow(Receiver<BrokerEvent>& events, AppState& state, const std::function<bool(const AppState&)>& reached) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!reached(state)) {
        auto result = events.recv_until(deadline);
        auto* event = std::get_if<BrokerEvent>(&result);
        if (!event) return false;
        state.apply_event(std::move(*event));
    }
    return true;
}

BrokerConnection connect_reporting(ConnectSetUp& setup) {
    setup.back_end.stream.set_order_echo(true);
    return setup.connect();
}

struct Trial {
    ~Trial() { connection.broker->disconnect(); }

    const DxTradeClient& client() const { return dynamic_cast<const DxTradeClient&>(*connection.broker); }
    std::string place(const std::string& symbol, const std::string& side, double quantity,
                      std::optional<double> limit = std::nullopt) {
        const auto& instruments = connection.snapshot.instruments;
        std::optional<std::string> id;
        for (const Instrument& instrument : instruments)
            if (instrument.symbol == symbol) id = instrument.id;
        const std::string answer = client().place_order(symbol, side, limit ? "LIMIT" : "MARKET", quantity, limit,
                                                        "DAY", std::nullopt, id);
        return nlohmann::json::parse(answer).at("orderId").dump();
    }
    bool position_is(const std::string& symbol, std::optional<double> quantity) {
        return follow(events, connection.snapshot,
                      [&](const AppState& s) { return position_quantity(s, symbol) == quantity; });
    }
    bool order_reaches(const std::string& id, const std::string& status) {
        return follow(events, connection.snapshot, [&](const AppState& s) {
            const Order* order = order_with_id(s, id);
            return order && order->status == status && order->final_status == (status != "WORKING");
        });
    }

    ConnectSetUp setup;
    BrokerConnection connection = connect_reporting(setup);
    Receiver<BrokerEvent> events = connection.event_stream->start();
};

TEST(FakeBackEndReports, FillsMovePositionsCancelsAndClosesAreDone) {
    Trial trial;
    AppState& state = trial.connection.snapshot;
    ASSERT_EQ(position_quantity(state, "AAPL"), 100.0);
    const auto position_is = [&](const std::string& symbol, std::optional<double> quantity) {
        return trial.position_is(symbol, quantity);
    };
    const auto order_reaches = [&](const std::string& id, const std::string& status) {
        return trial.order_reaches(id, status);
    };

    // A market buy adds to the position; one that is sold back to zero opens and closes a position.
    const std::string bought = trial.place("AAPL", "BUY", 1);
    EXPECT_TRUE(order_reaches(bought, "COMPLETED"));
    EXPECT_TRUE(position_is("AAPL", 101.0));
    trial.place("MSFT", "BUY", 5);
    EXPECT_TRUE(position_is("MSFT", 5.0));
    trial.place("MSFT", "SELL", 5);
    EXPECT_TRUE(position_is("MSFT", std::nullopt));

    // A limit order the quote has reached fills at the quote; one below it works until it is cancelled.
    const std::string reached = trial.place("AAPL", "BUY", 10, 190.0);
    EXPECT_TRUE(order_reaches(reached, "COMPLETED"));
    EXPECT_TRUE(position_is("AAPL", 111.0));
    const std::string resting = trial.place("AAPL", "BUY", 10, 150.0);
    EXPECT_TRUE(order_reaches(resting, "WORKING"));
    trial.client().cancel_order("default:1001", resting);
    EXPECT_TRUE(order_reaches(resting, "CANCELED"));
    // The working order of the book is cancelled the same way.
    trial.client().cancel_order("default:1001", "9001");
    EXPECT_TRUE(order_reaches("9001", "CANCELED"));
    EXPECT_EQ(position_quantity(state, "AAPL"), 111.0);  // a cancel moves nothing

    // The broker's own close fills a closing order for the whole position.
    trial.client().close_position("P-AAPL-1", "AAPL");
    EXPECT_TRUE(position_is("AAPL", std::nullopt));
    EXPECT_TRUE(follow(trial.events, state, [](const AppState& s) {
        return std::any_of(s.orders.begin(), s.orders.end(), [](const Order& order) {
            return order.side == "SELL" && order.quantity == -111.0 && order.status == "COMPLETED";
        });
    }));

    // A new connection synchronises the book as it stands.
    BrokerConnection later = trial.setup.connect();
    EXPECT_EQ(position_quantity(later.snapshot, "AAPL"), std::nullopt);
    EXPECT_EQ(position_quantity(later.snapshot, "MSFT"), std::nullopt);
}

// A limit order short of the quote rests; a later quote that reaches it fills it at that quote, reported on
// the stream with the position moved: a sell once the bid is at or above its price, a buy once the ask is at
// or below it. A quote a cent short of it fills nothing (a fill there would be at the wrong price).
TEST(FakeBackEndReports, ARestingLimitFillsOnceALaterQuoteReachesIt) {
    struct Case {
        std::string side;
        double limit;
        fake::FakeQuote short_of;
        fake::FakeQuote reaching;
        double fill;
        std::optional<double> position;  // AAPL's after the fill; 100 before
    };
    const Case cases[] = {
        {"SELL", 188.0, {187.99, 188.01}, {188.0, 188.02}, 188.0, std::nullopt},     // the long is closed
        {"SELL", 188.0, {187.99, 188.01}, {188.25, 188.27}, 188.25, std::nullopt},   // a jump past it: at the bid
        {"BUY", 187.0, {186.99, 187.01}, {186.98, 187.0}, 187.0, 200.0},
        {"BUY", 187.0, {186.99, 187.01}, {186.5, 186.52}, 186.52, 200.0},           // at the ask
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side + " LIMIT 100 @ " + std::to_string(c.limit) + ", then the quote " +
                     std::to_string(c.reaching.bid) + " / " + std::to_string(c.reaching.ask));
        Trial trial;
        fake::FakeStream& stream = trial.setup.back_end.stream;
        const std::string id = trial.place("AAPL", c.side, 100, c.limit);
        ASSERT_TRUE(trial.order_reaches(id, "WORKING"));  // at 187.49 / 187.51 it rests

        stream.set_quote("AAPL", c.short_of);
        const nlohmann::json book = stream.book().orders.at("default:1001");
        const auto resting = std::find_if(book.begin(), book.end(),
                                          [&](const nlohmann::json& order) { return order["orderId"].dump() == id; });
        ASSERT_NE(resting, book.end());
        EXPECT_EQ((*resting)["status"], "WORKING");

        stream.set_quote("AAPL", c.reaching);
        ASSERT_TRUE(trial.order_reaches(id, "COMPLETED"));
        const Order& filled = *order_with_id(trial.connection.snapshot, id);
        EXPECT_EQ(filled.average_price, c.fill);
        EXPECT_EQ(filled.filled_quantity, 100.0);
        EXPECT_TRUE(trial.position_is("AAPL", c.position));
    }
}

// The book's own working order (a SELL 50 MSFT @ 420.50 without legs) fills the same way and opens a short.
TEST(FakeBackEndReports, TheBooksWorkingOrderFillsOnceTheBidReachesIt) {
    Trial trial;
    trial.setup.back_end.stream.set_quote("MSFT", {420.5, 420.7});
    EXPECT_TRUE(trial.order_reaches("9001", "COMPLETED"));
    EXPECT_TRUE(trial.position_is("MSFT", -50.0));
    EXPECT_EQ(order_with_id(trial.connection.snapshot, "9001")->average_price, 420.5);
}

TEST(FakeBackEndReports, AnUnknownSymbolIsRefusedAndNothingFillsWithoutAQuote) {
    Trial trial;
    const AppState& state = trial.connection.snapshot;
    // A typo in the symbol: the back end has no instrument for it, refuses the order and takes nothing.
    for (const std::optional<double> limit : {std::optional(187.5), std::optional<double>()}) {
        try {
            trial.place("AAPL!", "BUY", 200, limit);
            ADD_FAILURE() << "the order for AAPL! was taken";
        } catch (const CoreError& error) {
            EXPECT_THAT(error.detail(), ::testing::HasSubstr("HTTP 400 from " + trial.setup.back_end.server.base_url() +
                                                  R"(/api/orders/single: {"error":"Instrument not found: AAPL!"})"));
            EXPECT_FALSE(error.outcome_unknown()) << "a refusal is a known outcome";
        }
    }
    EXPECT_TRUE(trial.setup.back_end.server.taken_orders().empty());

    // An instrument without quotes: a limit order, even one far above any price, and a market order work
    // unfilled; only an order at a quote fills.
    const std::string limit = trial.place("AAPX", "BUY", 10, 1000.0);
    EXPECT_TRUE(trial.order_reaches(limit, "WORKING"));
    const std::string market = trial.place("AAPX", "SELL", 5);
    EXPECT_TRUE(trial.order_reaches(market, "WORKING"));
    EXPECT_TRUE(trial.order_reaches(trial.place("AAPL", "BUY", 1), "COMPLETED"));
    EXPECT_TRUE(trial.position_is("AAPL", 101.0));
    EXPECT_EQ(position_quantity(state, "AAPX"), std::nullopt);
    EXPECT_EQ(position_quantity(state, "AAPL!"), std::nullopt);
    EXPECT_FALSE(std::any_of(state.orders.begin(), state.orders.end(),
                             [](const Order& order) { return order.instrument == "AAPL!"; }));
}

TEST(FakeBackEndReports, CancelOfAFinalOrderChangesNothing) {
    Trial trial;
    AppState& state = trial.connection.snapshot;
    const std::string filled = trial.place("AAPL", "SELL", 40);
    ASSERT_TRUE(follow(trial.events, state, [](const AppState& s) { return position_quantity(s, "AAPL") == 60.0; }));
    trial.client().cancel_order("default:1001", filled);
    // The back end acts in order: the next order's report comes after whatever the cancel caused.
    const std::string next = trial.place("AAPL", "BUY", 1, 150.0);
    ASSERT_TRUE(follow(trial.events, state, [&](const AppState& s) { return order_with_id(s, next) != nullptr; }));
    const nlohmann::json book = trial.setup.back_end.stream.book().orders.at("default:1001");
    const auto kept = std::find_if(book.begin(), book.end(),
                                   [&](const nlohmann::json& order) { return order["orderId"].dump() == filled; });
    ASSERT_NE(kept, book.end());
    EXPECT_EQ((*kept)["status"], "COMPLETED");
    EXPECT_EQ(position_quantity(state, "AAPL"), 60.0);
}

}  // namespace
}  // namespace tallomir
