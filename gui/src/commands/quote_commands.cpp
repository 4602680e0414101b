#include "commands/quote_commands.h"

#include "commands/broker_call.h"

namespace tallomir::commands {

CommandResult subscribe_quotes(const CommandContext& ctx, const std::vector<std::string>& symbols) {
    auto broker = broker_handle(*ctx.gui);
    if (!broker) return CommandResult::error("Not connected");
    // The symbols go on as sent: no upper-casing, repeats kept, an empty list stays empty.
    auto outcome = run_broker_call([broker, symbols] { broker->subscribe_quotes(symbols); });
    if (outcome.task_error) return CommandResult::error(*outcome.task_error);
    if (outcome.error) return CommandResult::error("Subscribe failed: " + outcome.error->fmt());
    return CommandResult::null();
}

}  // namespace tallomir::commands
