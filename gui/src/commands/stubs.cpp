// Placeholders until the commands are written: each answers "Not implemented yet".

#include "commands/commands.h"

namespace tallomir::commands {

namespace {
CommandResult not_yet() { return CommandResult::error("Not implemented yet"); }
}  // namespace

CommandResult connect(const CommandContext&) { return not_yet(); }
CommandResult disconnect(const CommandContext&) { return not_yet(); }
CommandResult switch_account(const CommandContext&, const std::string&) { return not_yet(); }
CommandResult get_state(const CommandContext&) { return not_yet(); }
CommandResult close_window(const CommandContext&) { return not_yet(); }
CommandResult get_config(const CommandContext&) { return not_yet(); }
CommandResult save_config(const CommandContext&, const ConfigPayload&) { return not_yet(); }
CommandResult save_theme(const CommandContext&, const std::string&) { return not_yet(); }
CommandResult search_symbol(const CommandContext&, const std::string&) { return not_yet(); }
CommandResult place_order(const CommandContext&, const PlaceOrderArgs&) { return not_yet(); }
CommandResult cancel_order(const CommandContext&, const std::string&) { return not_yet(); }
CommandResult close_position(const CommandContext&, const std::string&, const std::string&) { return not_yet(); }
CommandResult get_hotkeys(const CommandContext&) { return not_yet(); }
CommandResult close_symbol_position(const CommandContext&, const std::string&, double, std::optional<double>) {
    return not_yet();
}
CommandResult subscribe_quotes(const CommandContext&, const std::vector<std::string>&) { return not_yet(); }
CommandResult refresh(const CommandContext&) { return not_yet(); }

}  // namespace tallomir::commands
