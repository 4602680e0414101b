// Switching the broker's current account (behind the live-account guard), the page's first look at the
// state, and closing the calling window.

#include "commands/account_commands.h"

#include "commands/broker_call.h"
#include "commands/commands.h"
#include "util/json_writer.h"

namespace tallomir::commands {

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
