// Placeholders until the commands are written: each answers "Not implemented yet".

#include "commands/commands.h"

namespace tallomir::commands {

namespace {
CommandResult not_yet() { return CommandResult::error("Not implemented yet"); }
}  // namespace

CommandResult switch_account(const CommandContext&, const std::string&) { return not_yet(); }

}  // namespace tallomir::commands
