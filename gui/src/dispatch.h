#pragma once
// The shell's command handler: matches the page's command name against the sixteen commands (whole name,
// byte for byte) and runs the command as a detached task on the runtime. The task decodes the arguments by
// key, finds the GuiState and answers the page's call with the command's result or error text.

#include "commands/commands.h"
#include "shell/invoke.h"

#include <array>
#include <memory>
#include <string_view>

namespace tallomir {

// The command names, in the order in which they are compared.
inline constexpr std::array<std::string_view, 16> kCommandNames = {
    "connect",     "disconnect",   "switch_account", "get_state",
    "close_window", "get_config",  "save_config",    "save_theme",
    "search_symbol", "place_order", "cancel_order",  "close_position",
    "get_hotkeys", "close_symbol_position", "subscribe_quotes", "refresh",
};

// True when the name is one of the sixteen (the task is then started); false leaves the answer to the shell.
bool dispatch_command(shell::InvokeMessage&& message);

// The same with other command functions (tests).
bool dispatch_command_with(std::shared_ptr<const commands::CommandFunctions> functions, shell::InvokeMessage&& message);

}  // namespace tallomir
