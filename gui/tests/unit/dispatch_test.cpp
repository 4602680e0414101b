/*
 * Runs command dispatch end to end through a shell application core. The core's invoke handler is
 * `dispatch_command_with` over a shared `CommandFunctions` table, and each test fills or replaces
 * entries of that table before calling. A call goes in as a command name plus JSON arguments,
 * travels through `invoke`, and comes back through a reply callback that `Harness` turns into an
 * `Answer`. `record_all` makes every command echo its name and decoded arguments as JSON, so a
 * test can compare exactly what the dispatcher decoded. The tests cover name matching, argument
 * error texts, optional and extra keys, error and throw reporting, unknown outcomes, missing state
 * and concurrent calls.
 */
#include "dispatch.h"

#include "runtime.h"
#include "shell/app_core.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <mutex>

namespace tallomir {
namespace {

using commands::CommandContext;
using commands::CommandFunctions;
using commands::CommandResult;
using nlohmann::json;
using namespace std::chrono_literals;

// One reply as the test sees it. `ok` is true only for a `Value` reply, and `outcome_unknown` only
// for an `UnknownOutcome` reply, so a plain error leaves both false.
struct Answer {
    bool ok = false;
    std::string text;
    bool outcome_unknown = false;
};

// An application whose command handler is the dispatcher over `functions`, with a GuiState registered.
struct Harness {
    // The handler lambda captures this same pointer, so entries a test assigns after construction
    // are the ones the dispatcher calls.
    std::shared_ptr<CommandFunctions> functions = std::make_shared<CommandFunctions>();
    shell::AppHandle app;
    std::shared_ptr<GuiState> gui = std::make_shared<GuiState>(std::nullopt, nullptr);

    // Passing false skips `manage`, which leaves no GuiState for the dispatcher to find;
    // WithoutGuiStateTheCallFailsClearly relies on this.
    explicit Harness(bool with_state = true) {
        if (with_state) app.manage(gui);
        app.core()->set_handler([f = functions](shell::InvokeMessage&& message) {
            return dispatch_command_with(f, std::move(message));
        });
    }

    // Returns at once with a future, so a test can have several calls in flight and decide itself
    // when to wait. The promise is held by a shared_ptr captured in the reply, which keeps it
    // alive until the reply arrives.
    std::future<Answer> start(const std::string& command, json args) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        // "main" is the calling window's label, which reaches the command as `ctx.window`; the
        // expected echo of `close_window` shows it.
        app.core()->invoke(command, std::move(args), "main", shell::InvokeReply([promise](shell::Answer kind, std::string text) {
                               promise->set_value({kind == shell::Answer::Value, std::move(text),
                                                   kind == shell::Answer::UnknownOutcome});
                           }));
        return future;
    }

    Answer call(const std::string& command, json args = json::object()) {
        auto future = start(command, std::move(args));
        // The wait is bounded at five seconds, so a call that never answers fails with "<no
        // answer>" instead of hanging the suite.
        if (future.wait_for(5s) != std::future_status::ready) return {false, "<no answer>"};
        return future.get();
    }
};

// Every command function records its name and decoded arguments and answers them as a JSON text.
void record_all(CommandFunctions& f) {
    // The reply text is the dumped JSON array, which the tests parse back and compare as JSON
    // rather than as strings.
    auto answer = [](json j) { return CommandResult::json(j.dump()); };
    f.connect = [=](const CommandContext&) { return answer({"connect"}); };
    f.disconnect = [=](const CommandContext&) { return answer({"disconnect"}); };
    f.switch_account = [=](const CommandContext&, const std::string& id) { return answer({"switch_account", id}); };
    f.get_state = [=](const CommandContext&) { return answer({"get_state"}); };
    f.close_window = [=](const CommandContext& ctx) { return answer({"close_window", ctx.window}); };
    f.get_config = [=](const CommandContext&) { return answer({"get_config"}); };
    f.save_config = [=](const CommandContext&, const commands::ConfigPayload& c) {
        return answer({"save_config", c.base_url, c.username});
    };
    f.save_theme = [=](const CommandContext&, const std::string& t) { return answer({"save_theme", t}); };
    f.search_symbol = [=](const CommandContext&, const std::string& q) { return answer({"search_symbol", q}); };
    f.place_order = [=](const CommandContext&, const commands::PlaceOrderArgs& a) {
        // An absent price is echoed as JSON null, so "missing" and "null" give the same reply, as
        // OptionalPriceMayBeMissingOrNullAndExtraKeysAreIgnored checks.
        return answer({"place_order", a.symbol, a.side, a.order_type, a.quantity,
                       a.price ? json(*a.price) : json(nullptr), a.tif});
    };
    f.cancel_order = [=](const CommandContext&, const std::string& id) { return answer({"cancel_order", id}); };
    f.close_position = [=](const CommandContext&, const std::string& code, const std::string& symbol) {
        return answer({"close_position", code, symbol});
    };
    f.get_hotkeys = [=](const CommandContext&) { return answer({"get_hotkeys"}); };
    f.close_symbol_position = [=](const CommandContext&, const std::string& s, double fraction,
                                  std::optional<double> price) {
        return answer({"close_symbol_position", s, fraction, price ? json(*price) : json(nullptr)});
    };
    f.subscribe_quotes = [=](const CommandContext&, const std::vector<std::string>& symbols) {
        return answer({"subscribe_quotes", symbols});
    };
    f.refresh = [=](const CommandContext&) { return answer({"refresh"}); };
}

// Only `base_url` and `username` come back in the echo. The other fields are still needed for the
// payload to decode.
const json kConfigPayload = {{"base_url", "https://x"}, {"username", "u"}, {"password", ""},
                             {"account_id", ""},        {"allow_live", false}};

TEST(DispatchTest, EachOfTheSixteenNamesReachesItsCommandWithItsArguments) {
    Harness h;
    record_all(*h.functions);
    const std::vector<std::pair<std::string, json>> cases = {
        {"connect", json::object()},
        {"disconnect", json::object()},
        {"switch_account", {{"accountId", "A1"}}},
        {"get_state", json::object()},
        {"close_window", json::object()},
        {"get_config", json::object()},
        {"save_config", {{"config", kConfigPayload}}},
        {"save_theme", {{"theme", "blood"}}},
        {"search_symbol", {{"query", "aapl"}}},
        {"place_order",
         {{"symbol", "aapl"}, {"side", "BUY"}, {"orderType", "LIMIT"}, {"quantity", 5}, {"price", 1.5}, {"tif", "DAY"}}},
        {"cancel_order", {{"orderChainId", "OC-1"}}},
        {"close_position", {{"positionCode", "P1"}, {"symbol", "MSFT"}}},
        {"get_hotkeys", json::object()},
        {"close_symbol_position", {{"symbol", "msft"}, {"fraction", 0.5}, {"price", 10}}},
        {"subscribe_quotes", {{"symbols", {"A", "B"}}}},
        {"refresh", json::object()},
    };
    // Numbers appear as the commands received them. The integer quantity 5 is decoded as a double,
    // so the echo is 5.0, and price 10 becomes 10.0.
    const std::vector<json> expected = {
        {"connect"},
        {"disconnect"},
        {"switch_account", "A1"},
        {"get_state"},
        {"close_window", "main"},
        {"get_config"},
        {"save_config", "https://x", "u"},
        {"save_theme", "blood"},
        {"search_symbol", "aapl"},
        {"place_order", "aapl", "BUY", "LIMIT", 5.0, 1.5, "DAY"},
        {"cancel_order", "OC-1"},
        {"close_position", "P1", "MSFT"},
        {"get_hotkeys"},
        {"close_symbol_position", "msft", 0.5, 10.0},
        {"subscribe_quotes", {"A", "B"}},
        {"refresh"},
    };
    ASSERT_EQ(cases.size(), kCommandNames.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].first, kCommandNames[i]);
        const Answer answer = h.call(cases[i].first, cases[i].second);
        ASSERT_TRUE(answer.ok) << cases[i].first << ": " << answer.text;
        EXPECT_EQ(json::parse(answer.text), expected[i]) << cases[i].first;
    }
}

// Each variant differs from a real name by case, surrounding space, punctuation, emptiness or a
// suffix. Every one must be refused with exactly the shell's not-found text for that name.
TEST(DispatchTest, NamesMatchWholeAndCaseSensitive) {
    Harness h;
    record_all(*h.functions);
    for (const char* name : {"Connect", "refresh ", " refresh", "get-state", "", "connectx", "plugin:event|listen"}) {
        const Answer answer = h.call(name);
        EXPECT_FALSE(answer.ok) << name;
        EXPECT_EQ(answer.text, shell::command_not_found_text(name));
    }
}

TEST(DispatchTest, ArgumentErrorsNameTheKeyAndTheCommandAndSkipTheBody) {
    Harness h;
    std::atomic<int> bodies{0};
    record_all(*h.functions);
    // The original is copied before it is replaced, so the wrapper forwards to the recording body
    // instead of calling itself.
    auto base_place = h.functions->place_order;
    h.functions->place_order = [&, base_place](const CommandContext& c, const commands::PlaceOrderArgs& a) {
        ++bodies;
        return base_place(c, a);
    };
    // A valid market order with no price. Each case below changes a single key of it.
    const json order = {{"symbol", "A"}, {"side", "BUY"}, {"orderType", "MARKET"}, {"quantity", 1}, {"tif", "DAY"}};
    struct Case {
        std::string command;
        json args;
        std::string expected;
    };
    auto without = [&](const char* key) {
        json j = order;
        j.erase(key);
        return j;
    };
    auto with = [&](const char* key, json value) {
        json j = order;
        j[key] = std::move(value);
        return j;
    };
    // Each error reads "invalid args `key` for command `name`: detail". The cases cover a missing
    // key, a string where a number is expected, null for a string, a bad optional price, a bad
    // element inside a list, a list given as a string, a nested struct missing a field, and
    // arguments that are not an object.
    const std::vector<Case> table = {
        {"place_order", without("quantity"),
         "invalid args `quantity` for command `place_order`: command place_order missing required key quantity"},
        {"place_order", with("quantity", "1"),
         "invalid args `quantity` for command `place_order`: invalid type: string, expected f64"},
        {"place_order", with("symbol", nullptr),
         "invalid args `symbol` for command `place_order`: invalid type: null, expected a string"},
        {"place_order", with("price", "1.5"),
         "invalid args `price` for command `place_order`: invalid type: string, expected f64"},
        {"switch_account", json::object(),
         "invalid args `accountId` for command `switch_account`: command switch_account missing required key accountId"},
        {"subscribe_quotes", {{"symbols", {"A", 1}}},
         "invalid args `symbols` for command `subscribe_quotes`: invalid type: integer, expected a string"},
        {"subscribe_quotes", {{"symbols", "A"}},
         "invalid args `symbols` for command `subscribe_quotes`: invalid type: string, expected a sequence"},
        {"save_config", {{"config", {{"base_url", "x"}}}},
         "invalid args `config` for command `save_config`: missing field `username`"},
        {"save_theme", json::array({"blood"}),
         "invalid args `theme` for command `save_theme`: the arguments are not an object"},
    };
    for (const Case& c : table) {
        const Answer answer = h.call(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.command;
        EXPECT_EQ(answer.text, c.expected);
    }
    // None of the bad calls reached `place_order`'s body, so decoding fails before a command runs.
    EXPECT_EQ(bodies, 0);
}

// Place_order gets the base order with no price, with a null price, and with an unknown extra key.
// All three must echo the same arguments with a null price.
TEST(DispatchTest, OptionalPriceMayBeMissingOrNullAndExtraKeysAreIgnored) {
    Harness h;
    record_all(*h.functions);
    const json base = {{"symbol", "A"}, {"side", "SELL"}, {"orderType", "MARKET"}, {"quantity", 2.5}, {"tif", "GTC"}};
    json with_null = base;
    with_null["price"] = nullptr;
    json with_extra = base;
    with_extra["unexpected"] = {1, 2};
    for (const json& args : {base, with_null, with_extra}) {
        const Answer answer = h.call("place_order", args);
        ASSERT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ(json::parse(answer.text), json({"place_order", "A", "SELL", "MARKET", 2.5, nullptr, "GTC"}));
    }
    // An integer fraction is accepted as a double, 1 becomes 1.0, and a missing price comes back
    // as null.
    const Answer close = h.call("close_symbol_position", {{"symbol", "A"}, {"fraction", 1}});
    EXPECT_EQ(json::parse(close.text), json({"close_symbol_position", "A", 1.0, nullptr}));
    // A call without arguments at all counts as an empty argument object.
    EXPECT_TRUE(h.call("get_state", nullptr).ok);
}

// An error result reaches the page as its text unchanged. A thrown exception is caught and
// reported as "Command <name> failed: task panicked: <what>".
TEST(DispatchTest, CommandErrorsAndThrowsReachThePageAsText) {
    Harness h;
    h.functions->refresh = [](const CommandContext&) { return CommandResult::error("Not connected"); };
    h.functions->get_state = [](const CommandContext&) -> CommandResult { throw std::runtime_error("bug"); };
    EXPECT_EQ(h.call("refresh").text, "Not connected");
    const Answer thrown = h.call("get_state");
    EXPECT_FALSE(thrown.ok);
    EXPECT_EQ(thrown.text, "Command get_state failed: task panicked: bug");
}

// An order the broker may have carried out fails the call too, but the page is told it is no refusal.
TEST(DispatchTest, AnUnknownOutcomeReachesThePageAsSuch) {
    Harness h;
    // `outcome_unknown` carries a message just as an error does; only the reply kind differs.
    const std::string unknown = "Order 5 sent; TWS has not confirmed it yet \u2014 check the orders list";
    h.functions->place_order = [&](const CommandContext&, const commands::PlaceOrderArgs&) {
        return CommandResult::outcome_unknown(unknown);
    };
    h.functions->cancel_order = [](const CommandContext&, const std::string&) {
        return CommandResult::error("Order rejected");
    };
    const Answer placed = h.call("place_order", {{"symbol", "A"}, {"side", "BUY"}, {"orderType", "MARKET"},
                                                 {"quantity", 1}, {"tif", "DAY"}});
    EXPECT_FALSE(placed.ok);
    EXPECT_TRUE(placed.outcome_unknown);
    EXPECT_EQ(placed.text, unknown);
    const Answer refused = h.call("cancel_order", {{"orderChainId", "c1"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.outcome_unknown);
    EXPECT_EQ(refused.text, "Order rejected");
}

// The refusal comes from dispatch itself. The recorded `get_state` never reads `ctx.gui`, yet the
// call fails and the error names the field and the command.
TEST(DispatchTest, WithoutGuiStateTheCallFailsClearly) {
    Harness h(/*with_state=*/false);
    record_all(*h.functions);
    const Answer answer = h.call("get_state");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "state not managed for field `gui` on command `get_state`");
}

// An exception inside `spawn_blocking` comes out of `join` as a `JoinError` whose text starts
// "task panicked: ". The command turns it into an error result, and a later command still runs
// normally.
TEST(DispatchTest, ThrowingBlockingTaskGivesTaskJoinErrorAndTheNextCommandWorks) {
    Harness h;
    record_all(*h.functions);
    h.functions->refresh = [](const CommandContext&) {
        try {
            spawn_blocking([]() -> int { throw std::runtime_error("broker blew up"); }).join();
            return CommandResult::null();
        } catch (const JoinError& error) {
            return CommandResult::error(std::string("Task join error: ") + error.what());
        }
    };
    EXPECT_EQ(h.call("refresh").text, "Task join error: task panicked: broker blew up");
    EXPECT_TRUE(h.call("get_state").ok);
}

// `place_order` blocks on the latch inside a blocking task. Three `get_state` calls must answer
// while it waits, `pending` must still be open, and it answers only after `count_down`.
TEST(DispatchTest, ABlockedBrokerCallDoesNotHoldUpOtherCommands) {
    Harness h;
    record_all(*h.functions);
    std::latch release(1);
    h.functions->place_order = [&](const CommandContext& ctx, const commands::PlaceOrderArgs&) {
        // The broker handle is copied out of its lock before the slow call, as the commands do.
        auto broker = ctx.gui->broker.get();
        spawn_blocking([&] { release.wait(); }).join();
        return CommandResult::json("\"sent\"");
    };
    h.functions->get_state = [](const CommandContext& ctx) {
        // No connection is ever made here, so `connected` reads false and each reply text is
        // "false".
        return CommandResult::json(ctx.gui->connected.get() ? "true" : "false");
    };
    auto pending = h.start("place_order", {{"symbol", "A"}, {"side", "BUY"}, {"orderType", "MARKET"},
                                           {"quantity", 1}, {"tif", "DAY"}});
    std::vector<std::future<Answer>> states;
    for (int i = 0; i < 3; ++i) states.push_back(h.start("get_state", json::object()));
    for (auto& state : states) {
        ASSERT_EQ(state.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(state.get().text, "false");
    }
    // A zero wait only checks the status, confirming the order is still held by the latch.
    EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
    release.count_down();
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(pending.get().text, "\"sent\"");
}

// The latch needs two arrivals. If the dispatcher ran refreshes one at a time, the first would
// wait forever and both five-second waits would fail.
TEST(DispatchTest, TwoRefreshesAtOnceBothRun) {
    Harness h;
    std::latch both_inside(2);
    h.functions->refresh = [&](const CommandContext&) {
        both_inside.arrive_and_wait();  // only returns when the other refresh runs at the same time
        return CommandResult::null();
    };
    auto a = h.start("refresh", json::object());
    auto b = h.start("refresh", json::object());
    ASSERT_EQ(a.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(b.wait_for(5s), std::future_status::ready);
    // `CommandResult::null()` reaches the page as the JSON text "null".
    EXPECT_EQ(a.get().text, "null");
    EXPECT_EQ(b.get().text, "null");
}

}  // namespace
}  // namespace tallomir
