// Switching the broker's current account (behind the live-account guard), the page's first look at the
// state, and closing the calling window.

#include "commands/account_commands.h"

#include "commands/broker_call.h"
#include "commands/commands.h"
#include "commands/refresh.h"
#include "debug.h"
#include "diag.h"
#include "payloads.h"
#include "util/json_writer.h"

namespace tallomir::commands {

namespace {

// Trading on a live account needs `allow_live`; without it only an account that the snapshot knows as a
// paper account may be switched to.
bool switch_allowed(GuiState& gui, const std::string& target) {
    {
        auto config = gui.config.lock();
        if (*config && (*config)->account.allow_live) return true;
    }
    auto state = gui.state.lock();
    if (!*state) return false;
    for (const Account& account : (*state)->accounts) {
        if (account.id == target) return account.paper_money == true;  // the first with that id decides
    }
    return false;
}

}  // namespace

CommandResult switch_account(const CommandContext& ctx, const std::string& account_id) {
    GuiState& gui = *ctx.gui;
    if (debug_enabled()) diag_line("[gui-switch] switch_account called: target={}", account_id);
    if (!switch_allowed(gui, account_id)) {
        return CommandResult::error("Blocked: " + account_id +
                                    " is a live account (enable Allow Live Accounts in config)");
    }

    auto broker = broker_handle(gui);
    if (!broker) return CommandResult::error("Not connected");
    if (debug_enabled()) diag_line("[gui-switch] calling handle.switch_account...");
    auto outcome = run_broker_call([broker, account_id] { broker->switch_account(account_id); });
    if (outcome.task_error) return CommandResult::error(*outcome.task_error);
    if (outcome.error) {
        if (debug_enabled()) diag_line("[gui-switch] switch failed: {}", outcome.error->fmt());
        return CommandResult::error("Switch failed: " + outcome.error->fmt());
    }

    if (debug_enabled()) {
        diag_line("[gui-switch] switch succeeded");
        diag_line("[gui-switch] emitting connection-status for account={}", account_id);
    }
    // The snapshot's current account changes only when the broker's events say so.
    emit_connection_status(ctx.app, kConnectionStatusEvent, ConnectionStatusPayload::connected_to(account_id));
    push_state(ctx.app, ctx.gui);
    return CommandResult::null();
}

std::string state_payload_json(const StatePayload& payload) {
    std::string out;
    JsonObjectWriter writer(out);
    writer.field("connected", payload.connected);
    writer.field("account", payload.account);
    if (payload.state) {
        serialize_app_state(*payload.state, writer.key("state"));
    } else {
        writer.null_field("state");
    }
    writer.close();
    return out;
}

CommandResult get_state(const CommandContext& ctx) {
    GuiState& gui = *ctx.gui;
    StatePayload payload;
    payload.connected = gui.connected.get();
    payload.state = gui.state.get();  // a separate hold: the two may come from either side of a change
    if (payload.state) payload.account = payload.state->current_account_id();
    return CommandResult::json(state_payload_json(payload));
}

CommandResult close_window(const CommandContext& ctx) {
    if (auto error = ctx.app.close_window(ctx.window)) return CommandResult::error(*error);
    return CommandResult::null();
}

}  // namespace tallomir::commands
