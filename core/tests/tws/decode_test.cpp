// Decoding the server messages we read, at server version 176.

#include "fake_messages.h"
#include "tws/decode.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tallomir::tws {
namespace {

// Splits on '|' and keeps only text that a bar ends, because every message here ends with one. For
// example, "15|1||" gives {"15", "1", ""}, while "a|b" would give only {"a"}.
std::vector<std::string> fields_of(const std::string& piped) {
    std::vector<std::string> out;
    std::size_t begin = 0;
    for (;;) {
        const auto bar = piped.find('|', begin);
        if (bar == std::string::npos) break;
        out.push_back(piped.substr(begin, bar - begin));
        begin = bar + 1;
    }
    return out;
}

// Drops the message id, as the reader does before decoding.
wire::FieldReader reader_of(std::vector<std::string> fields) {
    // Needs at least one field. With the id gone, each decoder starts at the field that followed
    // it.
    fields.erase(fields.begin());
    return wire::FieldReader(std::move(fields));
}

// The text these tests send for an unset number. Wherever it stands, whether a limit price, a
// commission report or PnL, the decoder gives std::nullopt instead of a value.
const std::string U = "1.7976931348623157E308";

// The openOrder TWS sent for BUY 100 AAPL MKT DAY, order 5, PreSubmitted: 136 fields.
std::string recorded_open_order() {
    // First the message id, then order id 5, then the contract. Action, quantity, order type and
    // the rest follow in the sequence the decoder reads them; empty fields stay as empty text.
    std::string m = "5|5|265598|AAPL|STK||0|?||SMART|USD|AAPL|NMS|BUY|100|MKT|0.0|0.0|DAY||DU1234567||0||100|600745656|"
                    "0|0|0||600745656.0/DU1234567/100||||||||||0||-1|0||||||2147483647|0|0|0||3|0|0||0|0||0|None||0|"
                    "|||?|0|0||0|0||||||0|0|0|2147483647|2147483647|||0||IB|0|0||0|0|PreSubmitted|";
    // The runs of U are unset numbers. Together with the literal pieces they must add up to the
    // 136 fields that RecordedMarketOrder asserts, so changing any piece means recounting.
    for (int i = 0; i < 9; ++i) m += U + "|";
    m += "|||||0|0|0|None|";
    for (int i = 0; i < 6; ++i) m += U + "|";
    m += "0||||0|1|0|0|0|||0||100|0.02|||";
    return m;
}

TEST(DecodeOpenOrder, RecordedMarketOrder) {
    const auto fields = fields_of(recorded_open_order());
    // Fatal and checked first, so a miscounted recording fails here and not as a shifted value
    // further down.
    ASSERT_EQ(fields.size(), 136u);
    auto r = reader_of(fields);
    const OpenOrder o = decode::open_order(r);
    EXPECT_EQ(o.order_id, 5);
    EXPECT_EQ(o.contract.con_id, 265598);
    EXPECT_EQ(o.contract.symbol, "AAPL");
    EXPECT_EQ(o.order.action, "BUY");
    EXPECT_EQ(o.order.total_quantity, 100);
    EXPECT_EQ(o.order.order_type, "MKT");
    EXPECT_EQ(o.order.lmt_price, std::nullopt);  // TWS says 0.0 for a market order
    EXPECT_EQ(o.order.tif, "DAY");
    EXPECT_EQ(o.order.account, "DU1234567");
    EXPECT_EQ(o.order.client_id, 100);
    EXPECT_EQ(o.order.perm_id, 600745656);
    EXPECT_EQ(o.state.status, "PreSubmitted");
    EXPECT_EQ(o.state.commission, std::nullopt);
}

TEST(DecodeOpenOrder, LimitPriceIsAbsentOnlyForOrdersWithoutOne) {
    // Seven cases. MKT and STP at 0.0 give no price, while LMT at 0.0 keeps 0.0. LMT and STP LMT
    // keep a real price. LMT with U or with an empty field gives none. So the order type and the
    // value decide together.
    const std::vector<std::tuple<std::string, std::string, std::optional<double>>> cases = {
        {"MKT", "0.0", std::nullopt}, {"STP", "0.0", std::nullopt},  {"LMT", "187.5", 187.5},
        {"LMT", "0.0", 0.0},          {"STP LMT", "99.5", 99.5},     {"LMT", U, std::nullopt},
        {"LMT", "", std::nullopt},
    };
    for (const auto& [type, price, expected] : cases) {
        fake_tws::OpenOrderSpec spec;
        spec.order_type = type;
        spec.lmt_price = price;
        auto r = reader_of(fake_tws::messages::open_order(spec));
        // The streamed type and price name the failing row, since every row shares one assertion.
        EXPECT_EQ(decode::open_order(r).order.lmt_price, expected) << type << " " << price;
    }
}

// Every optional group shifts the fields after it; the decoder must still find the order state.
TEST(DecodeOpenOrder, OptionalGroupsShiftTheLaterFields) {
    // Each case is base() plus one group, so a failure points at that group. base() sets values
    // read before the groups (id, symbol, account) and after them (status, commission).
    std::vector<std::pair<std::string, fake_tws::OpenOrderSpec>> cases;
    auto base = [] {
        fake_tws::OpenOrderSpec s;
        s.order_id = 77;
        s.symbol = "MSFT";
        s.status = "Submitted";
        s.commission = "1.5";
        s.commission_currency = "USD";
        s.account = "DU222";
        return s;
    };
    cases.emplace_back("plain", base());
    {
        auto s = base();
        // An empty delta-neutral order type is the variant without that group, so here the fields
        // shrink instead of grow.
        s.delta_neutral_order_type = "";
        cases.emplace_back("no delta-neutral group", s);
    }
    {
        auto s = base();
        // Two legs of eight fields each, one leg price per leg (one of them empty) and one routing
        // pair: the decoder must read past each of them.
        s.combo_legs = {{"1", "1", "BUY", "SMART", "0", "0", "", "-1"}, {"2", "1", "SELL", "SMART", "0", "0", "", "-1"}};
        s.order_combo_leg_prices = {"1.5", ""};
        s.smart_combo_routing_params = {{"NonGuaranteed", "1"}};
        cases.emplace_back("combo", s);
    }
    {
        auto s = base();
        s.scale_price_increment = "0.5";
        cases.emplace_back("scale", s);
    }
    {
        auto s = base();
        s.hedge_type = "D";
        s.delta_neutral_contract = true;
        cases.emplace_back("hedge and delta-neutral contract", s);
    }
    {
        auto s = base();
        s.algo_strategy = "Adaptive";
        s.algo_params = {{"adaptivePriority", "Normal"}, {"x", "y"}};
        cases.emplace_back("algo", s);
    }
    {
        auto s = base();
        s.order_type = "PEG BENCH";
        // Two conditions of different lengths, seven fields and four, so no fixed size per
        // condition reads both.
        s.conditions = {{"1", "a", "1", "100.5", "265598", "SMART", "0"}, {"3", "o", "0", "20250101 10:00:00"}};
        cases.emplace_back("peg bench with conditions", s);
    }
    for (const auto& [name, spec] : cases) {
        auto r = reader_of(fake_tws::messages::open_order(spec));
        const OpenOrder o = decode::open_order(r);
        EXPECT_EQ(o.order_id, 77) << name;
        EXPECT_EQ(o.contract.symbol, "MSFT") << name;
        EXPECT_EQ(o.order.account, "DU222") << name;
        EXPECT_EQ(o.state.status, "Submitted") << name;
        // Commission lies after every group, so reading 1.5 here shows the whole message was
        // walked in step.
        EXPECT_EQ(o.state.commission, 1.5) << name;
        EXPECT_EQ(o.state.commission_currency, "USD") << name;
    }
}

TEST(DecodeOpenOrder, TruncatedMessageIsAnError) {
    auto fields = fields_of(recorded_open_order());
    // Cutting to 90 of the 136 fields leaves the decoder short. It must throw DecodeError, not
    // return a partly read order.
    fields.resize(90);
    auto r = reader_of(fields);
    EXPECT_THROW(decode::open_order(r), wire::DecodeError);
}

TEST(DecodeOther, OrderStatusExecutionAndCommission) {
    // After the dropped id come order id 13, the status, filled 100, remaining 0 and average price
    // 196.52. The fields after perm id are not checked.
    auto status_reader = reader_of(fields_of("3|13|Filled|100|0|196.52|1376327563|0|196.52|100||0|"));
    const OrderStatus s = decode::order_status(status_reader);
    EXPECT_EQ(s.order_id, 13);
    EXPECT_EQ(s.status, "Filled");
    EXPECT_EQ(s.filled, 100);
    EXPECT_EQ(s.remaining, 0);
    EXPECT_EQ(s.avg_fill_price, 196.52);
    EXPECT_EQ(s.perm_id, 1376327563);

    // Request id -1 and order id 5 lead. Last liquidity, 2, is the final field before the closing
    // bar.
    auto exec_reader = reader_of(fields_of(
        "11|-1|5|265598|AAPL|STK||0.0|||IEX|USD|AAPL|NMS|0000e0d5.67fe667b.01.01|20250415  19:38:31|DU1234567|IEX|"
        "BOT|100|201.94|600745656|100|0|100|201.94|||||2|"));
    const Execution e = decode::execution(exec_reader);
    EXPECT_EQ(e.req_id, -1);
    EXPECT_EQ(e.order_id, 5);
    EXPECT_EQ(e.exec_id, "0000e0d5.67fe667b.01.01");
    EXPECT_EQ(e.side, "BOT");
    EXPECT_EQ(e.shares, 100);
    EXPECT_EQ(e.price, 201.94);
    EXPECT_EQ(e.last_liquidity, 2);

    // U in realized PnL and in yield both decode as absent, while commission 1.0 is kept.
    auto commission_reader = reader_of(fields_of("59|1|00025b46.63f8f39c.01.01|1.0|USD|" + U + "|" + U + "||"));
    const CommissionReport c = decode::commission_report(commission_reader);
    EXPECT_EQ(c.commission, 1.0);
    EXPECT_EQ(c.realized_pnl, std::nullopt);
    EXPECT_EQ(c.yield, std::nullopt);
}

TEST(DecodeOther, PositionSummaryPnlAndNotice) {
    auto position_reader =
        reader_of(fields_of("61|3|DU1234567|76792991|TSLA|STK||0.0|||NASDAQ|USD|TSLA|NMS|-500|196.77|"));
    const PositionRow p = decode::position(position_reader);
    EXPECT_EQ(p.account, "DU1234567");
    EXPECT_EQ(p.contract.con_id, 76792991);
    EXPECT_EQ(p.contract.symbol, "TSLA");
    EXPECT_EQ(p.position, -500);
    EXPECT_EQ(p.avg_cost, 196.77);

    auto summary_reader = reader_of(fields_of("63|1|9000|DU1234567|AccountType|FA||"));
    const auto [req, row] = decode::account_summary_row(summary_reader);
    EXPECT_EQ(req, 9000);
    EXPECT_EQ(row.tag, "AccountType");
    EXPECT_EQ(row.value, "FA");
    EXPECT_EQ(row.currency, "");

    // Unrealized given as U and realized given as empty text both come out absent, so both forms
    // of unset agree.
    auto pnl_reader = reader_of(fields_of("94|7|-12.5|" + U + "||"));
    const auto [pnl_req, pnl] = decode::pnl(pnl_reader);
    EXPECT_EQ(pnl_req, 7);
    EXPECT_EQ(pnl.daily, -12.5);
    EXPECT_EQ(pnl.unrealized, std::nullopt);
    EXPECT_EQ(pnl.realized, std::nullopt);

    auto notice_reader = reader_of(fields_of("4|2|41|202|Order Canceled - reason:\\u00e9||"));
    const Notice n = decode::notice(notice_reader);
    EXPECT_EQ(n.id, 41);
    EXPECT_EQ(n.code, 202);
    EXPECT_EQ(n.message, "Order Canceled - reason:é");
}

TEST(DecodeOther, ManagedAccountsDropEmptyPieces) {
    // Doubled and trailing commas leave empty pieces, which are dropped. An empty field gives no
    // accounts, not one empty name.
    auto r = reader_of(fields_of("15|1|DU1,,DU2,|"));
    EXPECT_EQ(decode::managed_accounts(r), (std::vector<std::string>{"DU1", "DU2"}));
    auto empty = reader_of(fields_of("15|1||"));
    EXPECT_TRUE(decode::managed_accounts(empty).empty());
}

TEST(DecodeOther, SymbolSamplesWithDescriptionAndIssuer) {
    // Request 9000 and a count of 2 come first. The first sample has two derivative types and a
    // description; the second has con id -1 and empty text where the first had values.
    auto r = reader_of(fields_of("79|9000|2|265598|AAPL|STK|NASDAQ|USD|2|OPT|WAR|APPLE INC||-1||BOND|||0|||"));
    const auto [req, samples] = decode::symbol_samples(r);
    EXPECT_EQ(req, 9000);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].contract.con_id, 265598);
    EXPECT_EQ(samples[0].contract.symbol, "AAPL");
    EXPECT_EQ(samples[0].contract.sec_type, "STK");
    EXPECT_EQ(samples[0].derivative_sec_types, (std::vector<std::string>{"OPT", "WAR"}));
    EXPECT_EQ(samples[0].contract.description, "APPLE INC");
    EXPECT_EQ(samples[1].contract.con_id, -1);
    EXPECT_EQ(samples[1].contract.sec_type, "BOND");
    EXPECT_EQ(samples[1].contract.description, "");
}

TEST(DecodeOther, ContractDetailsWithAndWithoutSecIds) {
    // The sec id list comes before later fields such as the stock type. Running with 0, 1 and 2
    // ids checks that the decoder walks a list of any length, including none.
    for (std::size_t sec_ids : {0u, 1u, 2u}) {
        fake_tws::ContractDetailsSpec spec;
        spec.symbol = "AAPL";
        spec.con_id = 265598;
        spec.long_name = "Soci\\u00e9t\\u00e9";
        spec.multiplier = "100";
        spec.sec_ids.clear();
        for (std::size_t i = 0; i < sec_ids; ++i) spec.sec_ids.emplace_back("ISIN", "X" + std::to_string(i));
        auto r = reader_of(fake_tws::messages::contract_details(9001, spec));
        const auto [req, d] = decode::contract_details(r);
        EXPECT_EQ(req, 9001);
        EXPECT_EQ(d.contract.symbol, "AAPL");
        EXPECT_EQ(d.contract.con_id, 265598);
        EXPECT_EQ(d.contract.currency, "USD");
        EXPECT_EQ(d.contract.multiplier, "100");
        EXPECT_EQ(d.min_tick, 0.01);
        EXPECT_EQ(d.long_name, "Société");
        EXPECT_EQ(d.trading_hours, spec.trading_hours);
        EXPECT_EQ(d.sec_id_list.size(), sec_ids);
        EXPECT_EQ(d.stock_type, "COMMON");
        EXPECT_EQ(r.remaining(), 3u);  // minSize, sizeIncrement, suggestedSizeIncrement are not read
    }
}

}  // namespace
}  // namespace tallomir::tws
