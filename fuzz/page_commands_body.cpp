// One call of the page as the window receives it (a JSON text with "command" and "args"), through the
// shell's command handler and the dispatcher's argument decoding. The commands themselves are replaced by
// functions that answer with the arguments they got: what is checked is that every call gets exactly one
// clear answer, and that a bad argument is refused as such and never escapes as a fault of the command.

#include "fuzz_bodies.h"

#include "commands/commands.h"
#include "commands/config_payload.h"
#include "dispatch.h"
#include "gui_state.h"
#include "shell/app_core.h"
#include "shell/app_handle.h"
#include "util/json_parse.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>

namespace tallomir::fuzz {

namespace {

using commands::CommandContext;
using commands::CommandResult;
using nlohmann::json;

CommandResult answer(const json& args) { return CommandResult::json(args.dump()); }

std::shared_ptr<commands::CommandFunctions> answering_functions() {
    auto f = std::make_shared<commands::CommandFunctions>();
    f->connect = f->disconnect = f->get_state = f->close_window = f->get_config = f->get_hotkeys = f->refresh =
        [](const CommandContext&) { return answer(json::array()); };
    f->switch_account = f->save_theme = f->search_symbol = f->cancel_order =
        [](const CommandContext&, const std::string& text) { return answer({text}); };
    f->save_config = [](const CommandContext&, const commands::ConfigPayload& c) {
        return CommandResult::json(commands::config_payload_to_json(c));
    };
    f->place_order = [](const CommandContext&, const commands::PlaceOrderArgs& a) {
        return answer({a.symbol, a.side, a.order_type, a.quantity, a.price ? json(*a.price) : json(nullptr), a.tif});
    };
    f->close_position = [](const CommandContext&, const std::string& code, const std::string& symbol) {
        return answer({code, symbol});
    };
    f->close_symbol_position = [](const CommandContext&, const std::string& symbol, double fraction,
                                  std::optional<double> price) {
        return answer({symbol, fraction, price ? json(*price) : json(nullptr)});
    };
    f->subscribe_quotes = [](const CommandContext&, const std::vector<std::string>& symbols) {
        return answer(symbols);
    };
    return f;
}

struct Host {
    shell::AppHandle app;

    Host() {
        app.manage(std::make_shared<GuiState>(std::nullopt, nullptr));
        app.core()->set_handler([f = answering_functions()](shell::InvokeMessage&& message) {
            return dispatch_command_with(f, std::move(message));
        });
    }
};

struct Answer {
    bool ok = false;
    std::string text;
};

}  // namespace

void page_commands(std::string_view input) {
    // Made once and never destroyed: the runtime's workers may outlive any static destructor order.
    static Host* const host = new Host;

    // The window's own reading of the call.
    json message;
    try {
        message = parse_outside_json(input);
    } catch (const JsonTextError&) {
        return;  // answered as malformed
    }
    if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) return;
    const std::string command = message["command"].get<std::string>();
    json args = message.contains("args") ? std::move(message["args"]) : json::object();

    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    host->app.core()->invoke(command, std::move(args), "main", shell::InvokeReply([promise](shell::Answer kind, std::string text) {
                                promise->set_value({kind == shell::Answer::Value, std::move(text)});
                            }));
    // Generous: the answer comes from a task on the runtime, which may be slow on a loaded machine.
    require(future.wait_for(std::chrono::seconds(60)) == std::future_status::ready, "no answer to " + command);
    const Answer got = future.get();
    if (got.ok) {
        require(json::accept(got.text), "the answer to " + command + " is not JSON: " + got.text);
    } else {
        require(got.text.rfind("Command " + command + " failed", 0) != 0,
                "a bad argument escaped as a fault of the command: " + got.text);
    }
}

}  // namespace tallomir::fuzz
