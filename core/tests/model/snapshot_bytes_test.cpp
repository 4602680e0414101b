// The whole snapshot of a busy account, pinned byte for byte: 1,000 orders with every field and a leg,
// awkward numbers and texts in every kind of record. The page and the order log read these bytes, so a
// faster writer must give exactly the same ones.

#include "model/app_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace tallomir {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Numbers whose text is easy to get wrong: exponent edges, the end of exact integers, signed zero, the
// smallest and largest doubles, halves, and values that are not what they look like.
const double kAwkward[] = {0.1, 1e21, -0.0, 5e-324, 123456789.125, kNan, kInf, -kInf, 0.0, 1e-5, 9.99e-6, 1e-4,
                           1e16, 9999999999999998.0, 9007199254740992.0, 9007199254740994.0, 4503599627370495.5,
                           -1.0, 0.30000000000000004, std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::min(), 2.0 / 3.0, 1e15 + 0.5, 187.37, -0.07, 1.5e-7, 1e22,
                           9223372036854775808.0, -1e-323};
constexpr std::size_t kAwkwardCount = sizeof kAwkward / sizeof kAwkward[0];

// Texts: plain, empty, quotes and controls, accented, an emoji, and bytes that are not UTF-8.
const char* const kTexts[] = {"AAPL", "", "say \"hi\"\\", "tab\there\nline", "\x01\x1f\x7f", "Soci\xC3\xA9t\xC3\xA9",
                              "\xF0\x9F\x9A\x80 up", "bad \xFF byte", "cut \xE2\x82", "BRK/B"};
constexpr std::size_t kTextCount = sizeof kTexts / sizeof kTexts[0];

double awkward(std::size_t i) { return kAwkward[i % kAwkwardCount]; }
std::string text(std::size_t i) { return kTexts[i % kTextCount]; }

Order full_order(int n) {
    const bool filled = n % 3 == 0;
    const double quantity = 100.0 + n % 5;
    const double price = 187.25 + n % 7 + (n % 100) * 0.01;
    OrderLeg leg{kTexts[0] + std::string(n % 2 ? "" : "X"), n % 4 < 2 ? "OPENING" : "CLOSING", price, 1.0, quantity,
                 filled ? quantity : 0.0, filled ? 0.0 : quantity, filled ? price - 0.01 : 0.0};
    Order o;
    o.account = "default:D1";
    o.order_id = std::to_string(10000 + n);
    o.order_code = "OC-" + std::to_string(n);
    o.version = 1 + n;
    o.client_order_id = "tallomir-" + std::to_string(n);
    o.action_code = "NEW";
    o.leg_count = 1;
    o.order_type = n % 5 == 0 ? "MARKET" : "LIMIT";
    o.instrument = text(n);
    o.status = filled ? "COMPLETED" : "WORKING";
    o.final_status = filled;
    o.side = n % 2 ? "BUY" : "SELL";
    o.tif = "DAY";
    o.legs = std::vector<OrderLeg>{leg};
    o.issue_time = "2026-12-14T14:" + std::to_string(10 + n % 50) + ":00." + std::to_string(100 + n % 900) + "Z";
    o.transaction_time = o.issue_time;
    o.order_chain_id = std::to_string(20000 + n);
    o.quantity = n % 2 ? quantity : -quantity;
    o.limit_price = price;
    o.average_price = filled ? price - 0.01 : 0.0;
    o.filled_quantity = filled ? quantity : 0.0;
    o.remaining_quantity = filled ? 0.0 : quantity;
    o.time_in_force = "DAY";
    o.instruments = nlohmann::json{{"AAPL", {{"id", 3000 + n}}}};  // read, never written
    o.created_time = 1765700100000 + n;
    if (n % 11 == 0) o.reject_reason = text(n / 11);
    // Every 7th order carries the awkward numbers instead, some fields absent.
    if (n % 7 == 0) {
        o.limit_price = awkward(n);
        o.average_price = awkward(n + 1);
        o.quantity = awkward(n + 2);
        (*o.legs)[0].price = awkward(n + 3);
        (*o.legs)[0].leg_ratio = std::nullopt;
        o.version = n % 2 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
        o.final_status = std::nullopt;
        o.order_code = std::nullopt;
        o.legs->push_back(OrderLeg{});
    }
    if (n % 13 == 0) o.legs = std::nullopt;
    if (n % 17 == 0 && o.legs) o.legs->clear();  // every 221st has no list left to empty
    return o;
}

AppState busy_account() {
    AppState state;
    event::Accounts accounts;
    Account account{"default:D1", "D1", true, "MARGIN", std::vector<std::string>{"EQUITY", text(2)}, "USD"};
    accounts.current_account = account;
    accounts.available_accounts = {account, Account{text(5), std::nullopt, false, std::nullopt, std::nullopt, {}}};
    state.apply_event(std::move(accounts));

    AccountMetrics metrics;
    metrics.available_funds = 250000.5;
    metrics.open_pl = -0.0;
    metrics.equity = 1e21;
    metrics.initial_margin = kNan;
    metrics.net_liquidation = 123456789.125;
    metrics.day_net_pl = 5e-324;
    state.apply_event(event::AccountMetrics{"default:D1", metrics});

    std::vector<Instrument> instruments;
    for (int i = 0; i < 12; ++i) {
        Instrument instrument;
        instrument.id = std::to_string(3000 + i);
        instrument.symbol = text(i);
        instrument.description = text(i + 3);
        instrument.instrument_type = "STOCK";
        instrument.currency = "USD";
        instrument.currency_precision = i - 6;
        instrument.precision = std::numeric_limits<std::int32_t>::min() + i;
        instrument.pips_size = awkward(static_cast<std::size_t>(i));
        instrument.quantity_increment = 1.0;
        instrument.price_increment = 0.01;
        instrument.lot_size = awkward(static_cast<std::size_t>(i) + 5);
        instrument.open = i % 2 == 0;
        if (i % 3 != 0) instrument.additional_fields = std::map<std::string, std::string>{{"a", text(i)}, {text(i + 1), "v"}};
        instruments.push_back(std::move(instrument));
    }
    state.apply_event(event::Instruments{std::move(instruments)});

    std::vector<Position> positions;
    for (int i = 0; i < 20; ++i) {
        Position p;
        p.uid = "p-" + text(i);
        p.account_id = "default:D1";
        if (i % 4 != 3) p.position_key = PositionKey{std::to_string(3000 + i % 12), i % 5 ? std::optional(text(i)) : std::nullopt};
        p.quantity = i % 2 ? 100.0 + i : -(100.0 + i);
        p.cost = awkward(static_cast<std::size_t>(i));
        p.cost_basis = 187.5;
        p.time = 1765700000000 + i;
        if (i % 3 == 0) p.take_profit = nlohmann::json::parse(R"({"price": 0.1, "b": [1, -2, 1e21, null, "\u00e9"]})");
        if (i % 4 == 1) p.stop_loss = nlohmann::json(awkward(static_cast<std::size_t>(i)));
        positions.push_back(std::move(p));
    }
    state.apply_event(event::Positions{"default:D1", std::move(positions)});

    std::vector<Order> orders;
    for (int n = 0; n < 1000; ++n) orders.push_back(full_order(n));
    state.apply_event(event::Orders{"default:D1", std::move(orders)});

    for (int i = 0; i < 30; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        state.apply_event(event::PriceUpdate{PriceQuote{text(k) + std::to_string(i % 4), awkward(k), awkward(k + 1),
                                                        i % 3 ? std::optional(awkward(k + 2)) : std::nullopt,
                                                        1765700000000 + i}});
    }
    state.connected = true;
    state.status = "Connected \xE2\x80\x94 " + text(7);
    return state;
}

// FNV-1a: a fixed, simple fingerprint of the bytes.
std::uint64_t fingerprint(const std::string& bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

TEST(SnapshotBytesTest, BusyAccountWritesTheSameBytes) {
    const AppState state = busy_account();
    const std::string snapshot = serialize_app_state(state);

    // Taken from the writer that first passed the page's tests; change only with a reason the page agrees to.
    EXPECT_EQ(snapshot.size(), 668866u);
    EXPECT_EQ(fingerprint(snapshot), 2273129186164225380u);
    EXPECT_TRUE(nlohmann::json::accept(snapshot));
}

// The orders written apart: put back in place of the `null`, they give the very same bytes, and each item
// is that order's text alone; a caller that holds the list gets no orders written at all.
TEST(SnapshotBytesTest, OrdersWrittenApartFitBackIntoTheSameBytes) {
    const AppState state = busy_account();
    const std::string snapshot = serialize_app_state(state);

    OrdersApart apart;
    std::string out = "prefix:";
    serialize_app_state(state, out, &apart);
    ASSERT_EQ(out.compare(apart.at, 4, "null"), 0);
    std::string whole = out;
    whole.replace(apart.at, 4, apart.text);
    EXPECT_EQ(whole.substr(7), snapshot);
    ASSERT_EQ(apart.items.size(), state.orders.size());
    for (std::size_t i = 0; i < apart.items.size(); ++i) {
        const auto [begin, end] = apart.items[i];
        ASSERT_EQ(apart.text.substr(begin, end - begin), serialize_order(state.orders[i])) << i;
    }

    OrdersApart held;
    held.write = false;
    std::string without;
    serialize_app_state(state, without, &held);
    EXPECT_EQ(without, out.substr(7));
    EXPECT_EQ(held.at, apart.at - 7);
    EXPECT_TRUE(held.text.empty());
    EXPECT_TRUE(held.items.empty());
}

}  // namespace
}  // namespace tallomir
