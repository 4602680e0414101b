/*
 * Tests the AppState store, which takes broker events through apply_event, keeps accounts,
 * metrics, positions, orders, instruments and prices, and reports whether the snapshot it
 * serializes changed. Small builders at the top make records and events with only the fields a
 * test needs. The middle tests fix the account rules: lists that arrive before any account is
 * current are buffered until one is, metrics are cached per account, lists for other accounts are
 * dropped, and a change of account clears the lists. Later tests pin the JSON snapshot byte for
 * byte, the debug text of events, and the diagnostic lines an environment switch turns on, read
 * from a child process of this same test binary.
 */
#include "model/app_state.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <unistd.h>

namespace tallomir {
namespace {

Account account(const std::string& id, std::optional<std::string> code = std::nullopt) {
    Account a;
    a.id = id;
    a.account_code = std::move(code);
    return a;
}

// A position key is given only when an instrument id is passed, and its position code is derived
// from the uid, so uid "u1" gets "PC-u1", as the snapshot test expects.
Position position(const std::string& uid, std::optional<std::string> instrument_id = std::nullopt,
                  std::optional<std::string> symbol = std::nullopt) {
    Position p;
    p.uid = uid;
    if (instrument_id) p.position_key = PositionKey{std::move(instrument_id), "PC-" + uid};
    p.symbol = std::move(symbol);
    return p;
}

Order order(const std::string& id) {
    Order o;
    o.order_id = id;
    return o;
}

Instrument instrument(std::optional<std::string> id, std::optional<std::string> symbol,
                      std::optional<std::string> description = std::nullopt) {
    Instrument i;
    i.id = std::move(id);
    i.symbol = std::move(symbol);
    i.description = std::move(description);
    return i;
}

AccountMetrics metrics_with_equity(double equity) {
    AccountMetrics m;
    m.equity = equity;
    return m;
}

// The available list defaults to A and B; a null current leaves current_account empty, which these
// tests use to mean that no account is current.
BrokerEvent accounts_event(std::optional<std::string> current, std::vector<std::string> ids = {"A", "B"}) {
    event::Accounts e;
    if (current) e.current_account = account(*current);
    for (const auto& id : ids) e.available_accounts.push_back(account(id));
    return e;
}

// A missing uid shows as "?" so a list comparison still shows where one is absent.
std::vector<std::string> uids(const std::vector<Position>& positions) {
    std::vector<std::string> out;
    for (const auto& p : positions) out.push_back(p.uid.value_or("?"));
    return out;
}

std::vector<std::string> order_ids(const std::vector<Order>& orders) {
    std::vector<std::string> out;
    for (const auto& o : orders) out.push_back(o.order_id.value_or("?"));
    return out;
}

TEST(AppStateTest, NewStoreSnapshot) {
    const AppState state;
    // The top-level keys come in a fixed order, and an empty store is disconnected with null
    // account and metrics.
    EXPECT_EQ(serialize_app_state(state),
              R"({"current_account":null,"accounts":[],"metrics":null,"positions":[],"orders":[],)"
              R"("instruments":[],"prices":{},"connected":false,"status":"Disconnected"})");
    EXPECT_EQ(state.current_account_id(), std::nullopt);
    // With no account current, every id counts as current.
    EXPECT_TRUE(state.is_current_account("anything"));
}

TEST(AppStateTest, CurrentAccountMatching) {
    AppState state;
    state.apply_event(accounts_event("A1"));
    EXPECT_EQ(state.current_account_id(), "A1");
    // An empty id always counts as current; any other id must match exactly, case included.
    EXPECT_TRUE(state.is_current_account(""));
    EXPECT_TRUE(state.is_current_account("A1"));
    EXPECT_FALSE(state.is_current_account("a1"));
    EXPECT_FALSE(state.is_current_account("B"));
}

TEST(AppStateTest, ListsBufferedBeforeAnAccountIsCurrent) {
    AppState state;
    state.apply_event(event::Instruments{{instrument("7", "AAPL")}});
    // No account is current yet, so the list is only buffered, and apply_event returns false
    // because nothing shown changed.
    EXPECT_FALSE(state.apply_event(event::Positions{"A", {position("old")}}));
    // This replaces the list buffered for A rather than adding to it.
    EXPECT_FALSE(state.apply_event(event::Positions{"A", {position("p1", "7"), position("p2", "8")}}));
    EXPECT_FALSE(state.apply_event(event::Orders{"A", {order("o1")}}));
    EXPECT_FALSE(state.apply_event(event::Positions{"B", {position("b1")}}));
    EXPECT_TRUE(state.positions.empty());
    EXPECT_TRUE(state.orders.empty());

    // Making A current applies A's buffered lists and returns true; p1's instrument id 7 is looked
    // up in the instruments known at this moment.
    EXPECT_TRUE(state.apply_event(accounts_event("A")));
    // The later list for A replaced the first; symbols come from the instruments known now.
    EXPECT_EQ(uids(state.positions), (std::vector<std::string>{"p1", "p2"}));
    // Instrument 7 was sent as AAPL before the positions.
    EXPECT_EQ(state.positions[0].symbol, "AAPL");
    // No instrument has id 8, so p2 stays without a symbol.
    EXPECT_EQ(state.positions[1].symbol, std::nullopt);
    EXPECT_EQ(order_ids(state.orders), (std::vector<std::string>{"o1"}));
    // B's list is dropped with the rest.
    EXPECT_TRUE(state.buffered_positions.empty());
    EXPECT_TRUE(state.buffered_orders.empty());
}

TEST(AppStateTest, AccountsWithoutCurrentDropsBuffers) {
    AppState state;
    state.apply_event(event::Positions{"A", {position("p")}});
    // An accounts event with no current account still returns true and empties the buffers, so
    // making A current afterwards shows no positions.
    EXPECT_TRUE(state.apply_event(accounts_event(std::nullopt)));
    EXPECT_TRUE(state.buffered_positions.empty());
    state.apply_event(accounts_event("A"));
    EXPECT_TRUE(state.positions.empty());
}

TEST(AppStateTest, EmptyAccountIdMeansTheCurrentAccount) {
    AppState state;
    EXPECT_TRUE(state.apply_event(event::Positions{"", {position("p")}}));  // also with no account current
    // A list with an empty account id is applied straight to the shown list, not buffered.
    EXPECT_EQ(uids(state.positions), std::vector<std::string>{"p"});
    state.apply_event(accounts_event("A"));
    EXPECT_TRUE(state.apply_event(event::Orders{"", {order("o")}}));
    EXPECT_EQ(order_ids(state.orders), std::vector<std::string>{"o"});
}

TEST(AppStateTest, OrdersAndPositionsReplaceWholeListsOfTheCurrentAccountOnly) {
    AppState state;
    state.apply_event(accounts_event("A"));
    EXPECT_TRUE(state.apply_event(event::Orders{"A", {order("1"), order("2")}}));
    EXPECT_TRUE(state.apply_event(event::Orders{"A", {order("3")}}));
    EXPECT_EQ(order_ids(state.orders), std::vector<std::string>{"3"});  // never merged
    // While an account is current, a list for another account is dropped and reports false.
    EXPECT_FALSE(state.apply_event(event::Orders{"B", {order("4")}}));
    EXPECT_EQ(order_ids(state.orders), std::vector<std::string>{"3"});
    EXPECT_TRUE(state.apply_event(event::Positions{"A", {position("p")}}));
    EXPECT_FALSE(state.apply_event(event::Positions{"B", {}}));
    EXPECT_EQ(uids(state.positions), std::vector<std::string>{"p"});
    EXPECT_TRUE(state.apply_event(event::Positions{"A", {}}));
    EXPECT_TRUE(state.positions.empty());
    EXPECT_TRUE(state.buffered_positions.empty());  // nothing is buffered while an account is current
}

TEST(AppStateTest, AccountChangesAndMetricsCache) {
    AppState state;
    state.apply_event(accounts_event("A"));
    // Metrics for the current account are shown and also cached under A.
    EXPECT_TRUE(state.apply_event(event::AccountMetrics{"A", metrics_with_equity(1)}));
    EXPECT_FALSE(state.apply_event(event::AccountMetrics{"B", metrics_with_equity(2)}));  // cached only
    // B's metrics did not replace the shown ones of A.
    EXPECT_EQ(state.metrics->equity, 1.0);
    state.apply_event(event::Positions{"A", {position("p")}});
    state.apply_event(event::Orders{"A", {order("o")}});

    // The same current account again: lists and metrics stay, the account records are the event's.
    event::Accounts same;
    same.current_account = account("A", "new-code");
    same.available_accounts = {account("A", "new-code")};
    EXPECT_TRUE(state.apply_event(same));
    EXPECT_EQ(state.current_account->account_code, "new-code");
    // The account list is replaced by the event's list, so the two accounts A and B become one.
    EXPECT_EQ(state.accounts.size(), 1u);
    EXPECT_EQ(state.metrics->equity, 1.0);
    EXPECT_EQ(uids(state.positions), std::vector<std::string>{"p"});
    EXPECT_EQ(order_ids(state.orders), std::vector<std::string>{"o"});

    // A to B: lists cleared, B's cached metrics shown.
    EXPECT_TRUE(state.apply_event(accounts_event("B")));
    // The equity 2 cached from B's earlier metrics event appears as soon as B is current.
    EXPECT_EQ(state.metrics->equity, 2.0);
    EXPECT_TRUE(state.positions.empty());
    EXPECT_TRUE(state.orders.empty());

    // To C, never measured: no metrics. Then no current account at all.
    EXPECT_TRUE(state.apply_event(accounts_event("C", {"A", "B", "C"})));
    // C has no cache entry, so metrics become empty instead of keeping B's.
    EXPECT_EQ(state.metrics, std::nullopt);
    state.apply_event(event::AccountMetrics{"C", metrics_with_equity(3)});
    state.apply_event(event::Positions{"C", {position("c")}});
    // Clearing the current account empties metrics and lists, even though metrics were just cached
    // for C.
    EXPECT_TRUE(state.apply_event(accounts_event(std::nullopt)));
    EXPECT_EQ(state.current_account, std::nullopt);
    EXPECT_EQ(state.metrics, std::nullopt);
    EXPECT_TRUE(state.positions.empty());

    // Back to A later: its last metrics at once.
    EXPECT_TRUE(state.apply_event(accounts_event("A")));
    // A's cache entry still holds equity 1 from the start, since no later metrics event was for A.
    EXPECT_EQ(state.metrics->equity, 1.0);
}

TEST(AppStateTest, MetricsWithEmptyAccountIdAreShownButNotCached) {
    AppState state;
    EXPECT_TRUE(state.apply_event(event::AccountMetrics{"", metrics_with_equity(5)}));  // no account current
    EXPECT_EQ(state.metrics->equity, 5.0);
    state.apply_event(accounts_event("A"));
    EXPECT_TRUE(state.apply_event(event::AccountMetrics{"", metrics_with_equity(6)}));
    EXPECT_EQ(state.metrics->equity, 6.0);
    // Metrics with an empty id are shown but never stored in metrics_cache.
    EXPECT_TRUE(state.metrics_cache.empty());
    state.apply_event(event::Positions{"A", {position("p")}});

    // Switching to the current account keeps the lists but shows its cached metrics: none.
    EXPECT_TRUE(state.apply_event(event::AccountSwitched{"A"}));
    // The shown equity 6 is replaced by A's cache entry, and A has none.
    EXPECT_EQ(state.metrics, std::nullopt);
    EXPECT_EQ(uids(state.positions), std::vector<std::string>{"p"});
}

TEST(AppStateTest, AccountSwitched) {
    AppState state;
    state.apply_event(accounts_event("A"));
    state.apply_event(event::AccountMetrics{"B", metrics_with_equity(2)});
    state.apply_event(event::Positions{"A", {position("p")}});

    // Captured so that the two refused switches can be checked to leave every serialized field
    // alone.
    const std::string before = serialize_app_state(state);
    EXPECT_FALSE(state.apply_event(event::AccountSwitched{"Z"}));  // not in accounts
    EXPECT_FALSE(state.apply_event(event::AccountSwitched{"b"}));  // case counts
    EXPECT_EQ(serialize_app_state(state), before);

    EXPECT_TRUE(state.apply_event(event::AccountSwitched{"B"}));
    EXPECT_EQ(state.current_account_id(), "B");
    // B's metrics, cached while A was current, are shown at the switch.
    EXPECT_EQ(state.metrics->equity, 2.0);
    EXPECT_TRUE(state.positions.empty());
}

// Lists buffered before any account was current must not come back over fresher ones.
TEST(AppStateTest, StaleBufferedListsNeverOverwriteFreshOnes) {
    AppState state;
    state.apply_event(accounts_event(std::nullopt, {"A", "B"}));
    state.apply_event(event::Positions{"A", {position("stale")}});
    state.apply_event(event::Orders{"A", {order("stale")}});

    // A is among the available accounts, so the switch succeeds although no account was current
    // before.
    EXPECT_TRUE(state.apply_event(event::AccountSwitched{"A"}));
    // Buffered lists for A apply as soon as A is current, and the buffers are emptied.
    EXPECT_EQ(uids(state.positions), std::vector<std::string>{"stale"});
    EXPECT_EQ(order_ids(state.orders), std::vector<std::string>{"stale"});
    EXPECT_TRUE(state.buffered_positions.empty());
    EXPECT_TRUE(state.buffered_orders.empty());

    state.apply_event(event::Positions{"A", {position("fresh")}});
    state.apply_event(event::Orders{"A", {order("fresh")}});
    // The buffers were emptied at the switch, so this accounts event naming A has no stale lists
    // left to put back over the fresh ones.
    EXPECT_TRUE(state.apply_event(accounts_event("A")));
    EXPECT_EQ(uids(state.positions), std::vector<std::string>{"fresh"});
    EXPECT_EQ(order_ids(state.orders), std::vector<std::string>{"fresh"});
}

// A positions list read on request carries the number it was asked under; one asked before the list shown
// last is older than it and never replaces it, whichever came first. Stream lists (0) apply in arrival order.
TEST(AppStateTest, APositionsListAskedBeforeTheOneShownIsNotApplied) {
    // asked is the number a list was requested under, with 0 for a list from a stream; applied is
    // the expected return of apply_event.
    struct Step {
        const char* account;
        std::uint64_t asked;
        const char* uid;
        bool applied;
    };
    // A list is dropped when its asked number is below that of the last list applied for A: 1 is
    // below 2 and 3 below 4, while 4 again is not below 4. B's list is dropped because B is not
    // current and leaves A's mark alone, so 5 still applies.
    const std::vector<Step> steps = {
        {"A", 2, "asked-2", true},
        {"A", 1, "asked-1", false},    // the refresh's list, read before the poll's
        {"A", 4, "asked-4", true},
        {"A", 3, "asked-3", false},    // crossed the ask after a fill
        {"A", 0, "stream", true},      // from a stream
        {"A", 4, "asked-4-again", true},
        {"B", 9, "other-account", false},  // not shown, so it moves nothing on
        {"A", 5, "asked-5", true},
    };
    AppState state;
    state.apply_event(accounts_event("A"));
    for (const auto& step : steps) {
        SCOPED_TRACE(step.uid);
        // The asked number is the third member of event::Positions.
        EXPECT_EQ(state.apply_event(event::Positions{step.account, {position(step.uid)}, step.asked}), step.applied);
    }
    EXPECT_EQ(uids(state.positions), std::vector<std::string>{"asked-5"});

    // Before an account is current, the buffered list is the newest too.
    AppState connecting;
    connecting.apply_event(accounts_event(std::nullopt, {"A"}));
    connecting.apply_event(event::Positions{"A", {position("asked-7")}, 7});
    // 6 is older than the buffered 7, so the buffer keeps 7 and the switch applies that list.
    connecting.apply_event(event::Positions{"A", {position("asked-6")}, 6});
    connecting.apply_event(event::AccountSwitched{"A"});
    EXPECT_EQ(uids(connecting.positions), std::vector<std::string>{"asked-7"});
}

// The orders' revision moves on exactly when the order list the snapshot shows changes.
TEST(AppStateTest, OrdersRevisionMovesWithTheOrderListOnly) {
    // list_changes says whether the order list shown should change and take a new revision.
    struct Step {
        const char* what;
        BrokerEvent event;
        bool list_changes;
    };
    std::vector<Step> steps;
    steps.push_back({"orders while no account is current are only buffered", event::Orders{"A", {order("buffered")}}, false});
    steps.push_back({"the buffered list applied with its account", accounts_event("A"), true});
    steps.push_back({"a new list", event::Orders{"A", {order("1"), order("2")}}, true});
    // The same contents applied again still take a new revision, so the revision follows applied
    // lists, not differences in contents.
    steps.push_back({"the same list again", event::Orders{"A", {order("1"), order("2")}}, true});
    steps.push_back({"another account's list", event::Orders{"B", {order("3")}}, false});
    steps.push_back({"a quote", event::PriceUpdate{PriceQuote{"X", 1.0, 2.0, std::nullopt, std::nullopt}}, false});
    steps.push_back({"metrics", event::AccountMetrics{"A", metrics_with_equity(1)}, false});
    steps.push_back({"positions", event::Positions{"A", {position("p")}}, false});
    steps.push_back({"instruments", event::Instruments{{instrument("7", "AAPL")}}, false});
    // The same current account keeps its list, so the revision stays.
    steps.push_back({"the same current account again", accounts_event("A"), false});
    steps.push_back({"a switch to the current account", event::AccountSwitched{"A"}, false});
    steps.push_back({"a switch to another account empties the list", event::AccountSwitched{"B"}, true});
    // The list is already empty after the switch, yet an applied broker list takes a new revision.
    steps.push_back({"an empty list from the broker", event::Orders{"B", {}}, true});
    // Moving from B to A clears a list that is already empty, and that takes no new revision.
    steps.push_back({"another empty list after the account changed", accounts_event("A"), false});
    steps.push_back({"a list for A", event::Orders{"A", {order("4")}}, true});
    steps.push_back({"no current account empties it", accounts_event(std::nullopt), true});

    AppState state;
    // The new store's own revision is recorded too, so no later list may reuse it.
    std::set<std::uint64_t> seen{state.orders_revision()};
    for (auto& step : steps) {
        SCOPED_TRACE(step.what);
        const std::uint64_t before = state.orders_revision();
        const std::vector<std::string> ids_before = order_ids(state.orders);
        state.apply_event(std::move(step.event));
        if (step.list_changes) {
            // insert returns false in second when the value was already in the set.
            EXPECT_TRUE(seen.insert(state.orders_revision()).second) << "a revision is never given twice";
        } else {
            EXPECT_EQ(state.orders_revision(), before);
            // Where the revision stays, the order ids must stay as well.
            EXPECT_EQ(order_ids(state.orders), ids_before);
        }
    }

    // A second store never hands out a revision the first one used for another list.
    AppState other;
    other.apply_event(accounts_event("A"));
    other.apply_event(event::Orders{"A", {order("1")}});
    EXPECT_EQ(seen.count(other.orders_revision()), 0u);
    // replace_orders, called directly rather than through an event, also takes a revision neither
    // store has used.
    other.replace_orders({order("2")});
    EXPECT_EQ(seen.count(other.orders_revision()), 0u);
    EXPECT_EQ(order_ids(other.orders), std::vector<std::string>{"2"});
}

TEST(AppStateTest, PositionSymbolsFilledFromInstruments) {
    AppState state;
    // The first instrument has no id and can match nothing; id 2 appears twice with different
    // symbols.
    state.apply_event(event::Instruments{{instrument(std::nullopt, "NOID"), instrument("1", std::nullopt),
                                          instrument("2", "MSFT"), instrument("2", "SECOND")}});
    state.apply_event(accounts_event("A"));
    // a and b look up ids 1 and 2, c brings its own symbol, d names an unknown id and e has no
    // position key.
    state.apply_event(event::Positions{"A", {position("a", "1"), position("b", "2"), position("c", "2", "KEEP"),
                                             position("d", "9"), position("e")}});
    EXPECT_EQ(state.positions[0].symbol, std::nullopt);  // matching instrument has no symbol
    EXPECT_EQ(state.positions[1].symbol, "MSFT");        // first match by id
    EXPECT_EQ(state.positions[2].symbol, "KEEP");
    // No instrument has id 9.
    EXPECT_EQ(state.positions[3].symbol, std::nullopt);
    // Without a position key there is no instrument id to look up.
    EXPECT_EQ(state.positions[4].symbol, std::nullopt);
}

TEST(AppStateTest, InstrumentsReplacedInPlaceBySymbol) {
    AppState state;
    EXPECT_TRUE(state.apply_event(event::Instruments{{instrument("1", "A", "first"), instrument("2", "B"),
                                                      instrument("3", std::nullopt, "no symbol")}}));
    // Instruments are keyed by symbol: id 4 replaces id 1 at the place of A, id 5 adds C at the
    // end and id 6 then replaces it there, and id 7 replaces id 3 because both lack a symbol.
    EXPECT_TRUE(state.apply_event(event::Instruments{{instrument("4", "A", "second"), instrument("5", "C"),
                                                      instrument("6", "C", "later C"),
                                                      instrument("7", std::nullopt, "no symbol 2")}}));
    // Three from the first batch plus C gives 4.
    ASSERT_EQ(state.instruments.size(), 4u);
    EXPECT_EQ(state.instruments[0], instrument("4", "A", "second"));
    EXPECT_EQ(state.instruments[1].id, "2");
    EXPECT_EQ(state.instruments[2], instrument("7", std::nullopt, "no symbol 2"));
    EXPECT_EQ(state.instruments[3], instrument("6", "C", "later C"));
    // Even an empty instrument batch reports a change.
    EXPECT_TRUE(state.apply_event(event::Instruments{}));
}

TEST(AppStateTest, PriceUpdatesMergeFieldByField) {
    AppState state;
    // A quote with only last and timestamp creates the entry for X.
    EXPECT_TRUE(state.apply_event(event::PriceUpdate{PriceQuote{"X", std::nullopt, std::nullopt, 10.0, 5}}));
    EXPECT_EQ(state.prices.at("X"), (PriceQuote{"X", std::nullopt, std::nullopt, 10.0, 5}));
    // Fields absent from a quote keep their stored values, so last 10.0 and timestamp 5 survive
    // this update.
    EXPECT_TRUE(state.apply_event(event::PriceUpdate{PriceQuote{"X", 9.5, 10.5, std::nullopt, std::nullopt}}));
    EXPECT_EQ(state.prices.at("X"), (PriceQuote{"X", 9.5, 10.5, 10.0, 5}));
    state.apply_event(event::PriceUpdate{PriceQuote{"X", std::nullopt, std::nullopt, 10.25, 6}});
    EXPECT_EQ(state.prices.at("X"), (PriceQuote{"X", 9.5, 10.5, 10.25, 6}));
    // Updates to one symbol never add a second entry.
    EXPECT_EQ(state.prices.size(), 1u);
}

TEST(AppStateTest, EventsThatChangeNothingShown) {
    AppState state;
    state.apply_event(accounts_event("A"));
    const std::string before = serialize_app_state(state);
    // A heartbeat changes nothing and reports false.
    EXPECT_FALSE(state.apply_event(event::Heartbeat{}));
    // The locate destinations are stored on the state but are not part of the snapshot, so this
    // event reports false.
    EXPECT_FALSE(state.apply_event(event::ShortLocateDestinations{{"LOC1", "LOC2"}}));
    EXPECT_EQ(state.short_locate_destinations, (std::vector<std::string>{"LOC1", "LOC2"}));
    EXPECT_EQ(serialize_app_state(state), before);
}

TEST(AppStateTest, SnapshotJsonByteExact) {
    AppState state;
    event::Accounts accounts;
    Account a1 = account("A1", "C1");
    a1.paper_money = true;
    a1.trade_asset_types = std::vector<std::string>{"STOCK"};
    accounts.current_account = a1;
    accounts.available_accounts = {a1, account("A2")};
    state.apply_event(accounts);
    state.apply_event(event::AccountMetrics{"A1", metrics_with_equity(1000)});
    state.apply_event(event::Instruments{{instrument("7", "MSFT")}});
    Position p = position("u1", "7");
    p.quantity = -5;
    state.apply_event(event::Positions{"A1", {p}});
    Order o = order("9");
    o.limit_price = 0.1;
    o.legs = std::vector<OrderLeg>{};
    state.apply_event(event::Orders{"A1", {o}});
    // ZZ is added before AA, but the expected text lists AA first: prices are written in symbol
    // order.
    state.apply_event(event::PriceUpdate{PriceQuote{"ZZ", 1, std::nullopt, std::nullopt, std::nullopt}});
    state.apply_event(event::PriceUpdate{PriceQuote{"AA", std::nullopt, 2.5, std::nullopt, 7}});
    state.connected = true;
    state.status = "Connected";

    // The metric fields after equity, all null in this test.
    const std::string nulls12 = R"("initialMargin":null,"maintenanceMargin":null,"netLiquidation":null,)"
                                R"("cashWithoutLoan":null,"stockBuyingPower":null,"settledFunds":null,)"
                                R"("dayClosedPl":null,"dayNetPl":null,"dayOpenPl":null)";
    const std::string a1_json =
        R"({"id":"A1","accountCode":"C1","paperMoney":true,"cashType":null,"tradeAssetTypes":["STOCK"],"currency":null})";
    // Top-level keys are snake_case while record fields are camelCase; doubles always carry a
    // fraction, as -5.0 and 1000.0 show, while the integer timestamp 7 does not; an empty legs
    // vector is written as [] where absent fields are null.
    const std::string expected =
        R"({"current_account":)" + a1_json + R"(,"accounts":[)" + a1_json +
        R"(,{"id":"A2","accountCode":null,"paperMoney":null,"cashType":null,"tradeAssetTypes":null,"currency":null}],)"
        R"("metrics":{"availableFunds":null,"openPl":null,"equity":1000.0,)" + nulls12 + "}," +
        R"("positions":[{"uid":"u1","accountId":null,"positionKey":{"instrumentId":"7","positionCode":"PC-u1"},)"
        R"("quantity":-5.0,"cost":null,"costBasis":null,"openCost":null,"marginRate":null,"time":null,)"
        R"("modifiedTime":null,"userLogin":null,"takeProfit":null,"stopLoss":null,"symbol":"MSFT"}],)"
        R"("orders":[{"account":null,"orderId":"9","orderCode":null,"version":null,"clientOrderId":null,)"
        R"("actionCode":null,"legCount":null,"type":null,"instrument":null,"status":null,"finalStatus":null,)"
        R"("side":null,"tif":null,"legs":[],"issueTime":null,"transactionTime":null,"orderChainId":null,)"
        R"("quantity":null,"limitPrice":0.1,"averagePrice":null,"filledQuantity":null,"remainingQuantity":null,)"
        R"("timeInForce":null}],)"
        R"("instruments":[{"id":"7","symbol":"MSFT","description":null,"type":null,"subtype":null,"currency":null,)"
        R"("currencyPrecision":null,"precision":null,"pipsSize":null,"quantityIncrement":null,)"
        R"("quantityPrecision":null,"priceIncrement":null,"lotSize":null,"multiplier":null,"open":null,)"
        R"("tradingHours":null,"additionalFields":null}],)"
        R"("prices":{"AA":{"symbol":"AA","bid":null,"ask":2.5,"last":null,"timestamp":7},)"
        R"("ZZ":{"symbol":"ZZ","bid":1.0,"ask":null,"last":null,"timestamp":null}},)"
        R"("connected":true,"status":"Connected"})";
    EXPECT_EQ(serialize_app_state(state), expected);
    // The expected text must itself be valid JSON, so a typo in it cannot match output that is
    // not.
    EXPECT_TRUE(nlohmann::json::accept(expected));
}

TEST(BrokerEventTest, DebugText) {
    EXPECT_EQ(debug_text(BrokerEvent{event::Heartbeat{}}), "Heartbeat");
    // Strings are quoted and fields are named in a struct-like form, with lists in brackets.
    EXPECT_EQ(debug_text(BrokerEvent{event::Orders{"A1", {}}}), R"(Orders { account_id: "A1", orders: [] })");
    // A quote inside the id is escaped with a backslash.
    EXPECT_EQ(debug_text(BrokerEvent{event::AccountSwitched{"x\"y"}}), R"(AccountSwitched { account_id: "x\"y" })");
    EXPECT_EQ(debug_text(BrokerEvent{event::ShortLocateDestinations{{"L1", "L2"}}}),
              R"(ShortLocateDestinations(["L1", "L2"]))");
    // Optionals are written as Some(...) or None, and a double keeps its fraction.
    EXPECT_EQ(debug_text(BrokerEvent{event::PriceUpdate{PriceQuote{"X", 1.5, std::nullopt, std::nullopt, 3}}}),
              R"(PriceUpdate(PriceQuote { symbol: "X", bid: Some(1.5), ask: None, last: None, timestamp: Some(3) }))");
    EXPECT_EQ(debug_text(BrokerEvent{event::Instruments{}}), "Instruments([])");
    EXPECT_EQ(debug_text(BrokerEvent{accounts_event("A", {"A"})}),
              R"(Accounts { current_account: Some(Account { id: "A", account_code: None, paper_money: None, )"
              R"(cash_type: None, trade_asset_types: None, currency: None }), available_accounts: [Account { id: "A", )"
              R"(account_code: None, paper_money: None, cash_type: None, trade_asset_types: None, currency: None }] })");
    // Only the start is checked, since the rest is a long run of metric fields that are None.
    EXPECT_TRUE(debug_text(BrokerEvent{event::AccountMetrics{"A", {}}})
                    .starts_with(R"(AccountMetrics { account_id: "A", metrics: AccountMetrics { available_funds: None,)"));
}

// Runs in a child process with TALLOMIR_DEBUG set (the switch is read once per process); see below.
TEST(AppStateDiagChild, DISABLED_WriteStateLines) {
    AppState state;
    // Each event below is meant to produce one or two of the expected lines: a buffered list, an
    // account change with its buffered positions, metrics, a switch to unknown Q, a switch to B, a
    // price, locate destinations and an instrument with extra fields.
    state.apply_event(event::Positions{"A", {position("p")}});
    state.apply_event(accounts_event("A"));
    state.apply_event(event::AccountMetrics{"A", metrics_with_equity(2.5)});
    state.apply_event(event::AccountSwitched{"Q"});
    state.apply_event(event::AccountSwitched{"B"});
    state.apply_event(event::PriceUpdate{PriceQuote{"X", 1.0, std::nullopt, std::nullopt, std::nullopt}});
    state.apply_event(event::ShortLocateDestinations{{"L"}});
    Instrument i = instrument("1", "S");
    i.additional_fields = std::map<std::string, std::string>{{"k", "v"}};
    state.apply_event(event::Instruments{{i}});
}

// Runs the child test above in a new process whose environment starts with `environment`; its stderr.
std::string state_lines_of_child(const std::string& environment) {
    char self[4096];
    // readlink does not write a terminating NUL, so one byte is kept free for the one set below;
    // /proc/self/exe is the Linux link to this running binary.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    // An error text cannot equal any expected output, so the caller's comparison fails and shows
    // it.
    if (length <= 0) return "readlink failed";
    self[length] = '\0';
    // The environment text is a shell prefix. Redirections apply left to right, so 2>&1 first
    // points stderr at the pipe and then stdout alone goes to /dev/null, leaving only the stderr
    // diagnostics in the pipe.
    const std::string command = environment + " '" + self +
                                "' --gtest_also_run_disabled_tests --gtest_filter=AppStateDiagChild.* 2>&1 >/dev/null";
    // popen runs the command through the shell, which is what lets the prefix set, unset or
    // compute the variable.
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return "popen failed";
    std::string lines;
    char buffer[4096];
    while (const std::size_t n = fread(buffer, 1, sizeof buffer, child)) lines.append(buffer, n);
    // A nonzero status means the child failed to run or its test failed.
    EXPECT_EQ(pclose(child), 0) << environment;
    return lines;
}

TEST(AppStateTest, DiagnosticLinesFollowTheDebugSwitch) {
    // The expected stderr in event order, including the refused switch to Q, an em dash and the
    // additional fields of the instrument.
    const std::string all_lines =
        "[state] ACCOUNTS: old_current=None new_current=Some(\"A\") available=2\n"
        "[state] Account changed \u2014 metrics_cached=false\n"
        "[state] Applying 1 buffered positions for account A\n"
        "[state] ACCOUNT_METRICS accountId=A current=Some(\"A\") matches=true\n"
        "[state] Metrics values: equity=Some(2.5) bp=None openPl=None dayRpl=None\n"
        "[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=Q\n"
        "[state] ACCOUNT_SWITCHED: account Q not found in accounts list\n"
        "[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=B\n"
        "[state] Switched to account B, same=false, metrics_cached=false\n"
        "[state] PRICE_UPDATE symbol=X bid=Some(1.0) ask=None last=None\n"
        "[state] SHORT_LOCATE_DESTINATIONS: [\"L\"]\n"
        "[state] INSTRUMENT sym=Some(\"S\") additionalFields=Some({\"k\": \"v\"})\n";
    // Any value that is valid UTF-8 turns the lines on, "0" included; an invalid value or an unset
    // variable leaves them off and the child writes nothing.
    const std::pair<const char*, std::string> cases[] = {
        {"TALLOMIR_DEBUG=1", all_lines},
        {"TALLOMIR_DEBUG=", all_lines},  // any valid value, the empty one too
        {"TALLOMIR_DEBUG=0", all_lines},
        {"TALLOMIR_DEBUG=\"$(printf '\\377')\"", ""},  // not valid UTF-8: off
        {"env -u TALLOMIR_DEBUG", ""},
    };
    for (const auto& [environment, expected] : cases) {
        EXPECT_EQ(state_lines_of_child(environment), expected) << environment;
    }
}

}  // namespace
}  // namespace tallomir
