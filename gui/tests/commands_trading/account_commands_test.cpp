// switch_account (live-account guard, broker, events, refresh), get_state and close_window.

#include "command_fixture.h"

namespace tallomir::test {
namespace {

// Adds a snapshot of four accounts and a way to load a configuration that sets only allow_live.
class AccountCommands : public CommandTest {
protected:
    static AppState accounts_snapshot() {
        AppState state;
        // P1 and P2 are paper accounts, L1 is live, and N1 has no paper flag; P1 is current.
        state.accounts = {account("P1", true), account("L1", false), account("N1", std::nullopt),
                          account("P2", true)};
        state.current_account = state.accounts.front();
        return state;
    }
    void load_config_with_allow_live(bool allow_live) {
        Config config;
        config.account.allow_live = allow_live;
        gui->config.set(config);
    }
};

// A target passes when allow_live is set, or when the snapshot lists it exactly as a paper
// account. A missing flag, an unknown or case-different id, or a missing snapshot blocks it. A
// missing configuration counts as allow_live off.
TEST_F(AccountCommands, LiveAccountGuard) {
    struct Case {
        const char* name;
        std::optional<bool> allow_live;  // none: no configuration loaded
        bool snapshot;
        const char* target;
        bool passes;
    };
    const Case cases[] = {
        {"paper account", false, true, "P2", true},
        {"paper account, no configuration", std::nullopt, true, "P2", true},
        {"live account", false, true, "L1", false},
        {"paper flag absent", false, true, "N1", false},
        {"unknown account", std::nullopt, true, "X9", false},
        {"ids match exactly", false, true, "p2", false},
        {"no snapshot", false, false, "P2", false},
        {"allow_live lets any target through", true, false, "X9", true},
    };
    connect_broker();
    for (const Case& c : cases) {
        // The configuration is cleared each round so one case's allow_live cannot carry over into
        // the next.
        gui->config.set(std::nullopt);
        if (c.allow_live) load_config_with_allow_live(*c.allow_live);
        gui->state.set(c.snapshot ? std::optional<AppState>(accounts_snapshot()) : std::nullopt);
        // Only calls made after this point belong to this case, since the broker is shared across
        // the loop.
        const std::size_t calls_before = broker->calls().size();

        const auto result = commands::switch_account(ctx(), c.target);
        if (c.passes) {
            EXPECT_EQ(result.text(), "null") << c.name;
            EXPECT_EQ(broker->calls().at(calls_before), "switch_account") << c.name;
        } else {
            EXPECT_EQ(result.text(), std::string("Blocked: ") + c.target +
                                         " is a live account (enable Allow Live Accounts in config)")
                << c.name;
            EXPECT_EQ(broker->calls().size(), calls_before) << c.name;  // the broker is never asked
        }
    }
}

TEST_F(AccountCommands, SwitchTellsThePageThenRefreshes) {
    store_snapshot(accounts_snapshot());
    connect_broker();
    // After the broker switches, connection-status is sent, then a full refresh runs and emits
    // state-update.
    ASSERT_EQ(commands::switch_account(ctx(), "P1").text(), "null");  // the current one: still switched

    EXPECT_EQ(broker->calls(), (std::vector<std::string>{"switch_account", "get_positions", "get_orders",
                                                         "request_order_history"}));
    EXPECT_EQ(broker->arguments().front(), std::vector<std::string>{"P1"});
    const auto events = window->events();
    ASSERT_EQ(window->event_names(), (std::vector<std::string>{"connection-status", "state-update"}));
    EXPECT_EQ(events[0].second, R"({"connected":true,"account":"P1","status":"Connected"})");
    // The snapshot's account changes only through the broker's events.
    EXPECT_EQ(gui->state.get()->current_account_id(), "P1");
}

// With allow_live on, the guard passes, so each result comes from the next step. "Not connected"
// means no broker is set. A CoreError is prefixed "Switch failed: " and a panic "Task join error:
// ". No failure triggers a refresh or an event.
TEST_F(AccountCommands, SwitchFailures) {
    load_config_with_allow_live(true);
    EXPECT_EQ(commands::switch_account(ctx(), "P1").text(), "Not connected");

    connect_broker();
    broker->failure = CoreError::http("HTTP 403 from https://x/api/accounts/switch: no");
    EXPECT_EQ(commands::switch_account(ctx(), "P1").text(),
              "Switch failed: HTTP error: HTTP 403 from https://x/api/accounts/switch: no");
    broker->failure.reset();
    broker->panics = true;
    EXPECT_TRUE(commands::switch_account(ctx(), "P1").text().starts_with("Task join error: "));

    EXPECT_EQ(broker->calls(), (std::vector<std::string>{"switch_account", "switch_account"}));  // no refresh
    EXPECT_TRUE(window->events().empty());
}

// get_state reports the connected flag, the snapshot's current account id (or null) and the
// serialized snapshot (or null). A snapshot left after a disconnect is still returned.
TEST_F(AccountCommands, GetState) {
    EXPECT_EQ(commands::get_state(ctx()).text(), R"({"connected":false,"account":null,"state":null})");

    AppState state = accounts_snapshot();  // left over from a connection that has ended
    store_snapshot(state);
    EXPECT_EQ(commands::get_state(ctx()).text(),
              R"({"connected":false,"account":"P1","state":)" + serialize_app_state(state) + "}");

    state.current_account.reset();
    store_snapshot(state);
    gui->connected.set(true);
    EXPECT_EQ(commands::get_state(ctx()).text(),
              R"({"connected":true,"account":null,"state":)" + serialize_app_state(state) + "}");
}

TEST_F(AccountCommands, CloseWindowClosesTheCallingWindow) {
    EXPECT_EQ(commands::close_window(ctx()).text(), "null");
    EXPECT_EQ(window->close_requests(), 1);

    // A context naming a window label that does not exist gets an error result instead of a close.
    const commands::CommandContext elsewhere{app, gui, "gone"};
    const auto result = commands::close_window(elsewhere);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.text(), "window not found: gone");
}

}  // namespace
}  // namespace tallomir::test
