/*
 * Routes a command call from the page. dispatch_command_with accepts only names in kCommandNames
 * and runs each accepted call as a task on the runtime. That task finds the GuiState, decodes the
 * arguments and calls the matching CommandFunctions member. It then maps the result's kind onto
 * resolve, reject or reject_outcome_unknown. ArgumentError and any other exception also become
 * rejections, so each started task answers the page.
 */
#include "dispatch.h"

#include "command_args.h"
#include "runtime.h"

#include <algorithm>

namespace tallomir {

namespace {

using commands::CommandContext;
using commands::CommandFunctions;
using commands::CommandResult;

// Decodes the arguments and calls the command; an ArgumentError leaves the command unrun.
CommandResult call(const CommandFunctions& f, std::string_view name, const CommandContext& ctx,
                   const CommandArgs& args) {
    // Names are compared in kCommandNames order, and only names from that list get here, so the
    // final fallthrough can only be "refresh".
    if (name == "connect") return f.connect(ctx);
    if (name == "disconnect") return f.disconnect(ctx);
    if (name == "switch_account") return f.switch_account(ctx, args.text("accountId"));
    if (name == "get_state") return f.get_state(ctx);
    if (name == "close_window") return f.close_window(ctx);
    if (name == "get_config") return f.get_config(ctx);
    if (name == "save_config") {
        // The "config" argument is decoded by config_payload_from_json; a payload it cannot decode
        // leaves save_config unrun.
        return f.save_config(ctx, args.decode<commands::ConfigPayload>("config", commands::config_payload_from_json));
    }
    if (name == "save_theme") return f.save_theme(ctx, args.text("theme"));
    if (name == "search_symbol") return f.search_symbol(ctx, args.text("query"));
    if (name == "place_order") {
        commands::PlaceOrderArgs order;
        order.symbol = args.text("symbol");
        order.side = args.text("side");
        order.order_type = args.text("orderType");
        order.quantity = args.number("quantity");
        order.price = args.optional_number("price");
        order.tif = args.text("tif");
        return f.place_order(ctx, order);
    }
    if (name == "cancel_order") return f.cancel_order(ctx, args.text("orderChainId"));
    if (name == "close_position") {
        // The arguments are decoded into locals first because C++ leaves the order of function
        // arguments unspecified. When both are bad, "positionCode" is then always the one
        // reported.
        std::string position_code = args.text("positionCode");
        std::string symbol = args.text("symbol");
        return f.close_position(ctx, position_code, symbol);
    }
    if (name == "get_hotkeys") return f.get_hotkeys(ctx);
    if (name == "close_symbol_position") {
        // The same fixed decoding order: symbol, then fraction, then price.
        std::string symbol = args.text("symbol");
        const double fraction = args.number("fraction");
        const std::optional<double> price = args.optional_number("price");
        return f.close_symbol_position(ctx, symbol, fraction, price);
    }
    if (name == "subscribe_quotes") return f.subscribe_quotes(ctx, args.text_list("symbols"));
    return f.refresh(ctx);  // the last of the sixteen
}

void run_command(const CommandFunctions& functions, const shell::InvokeMessage& message) {
    // An app that does not manage a GuiState is answered with a rejection naming the command, and
    // nothing is run.
    auto gui = message.app.state<GuiState>();
    if (!gui) {
        message.reply.reject("state not managed for field `gui` on command `" + message.command + "`");
        return;
    }
    const CommandContext ctx{message.app, std::move(gui), message.window};
    try {
        // The arguments are built inside the try, so an ArgumentError from decoding is caught
        // along with those from the command.
        const CommandArgs args(message.command, message.args);
        const CommandResult result = call(functions, message.command, ctx, args);
        // The three kinds each map to one reply call; an unknown outcome gets its own rejection
        // form so the page can tell it apart from a plain error.
        switch (result.kind()) {
        case CommandResult::Kind::Json: message.reply.resolve(result.text()); break;
        case CommandResult::Kind::Error: message.reply.reject(result.text()); break;
        case CommandResult::Kind::UnknownOutcome: message.reply.reject_outcome_unknown(result.text()); break;
        }
    } catch (const ArgumentError& error) {
        // A decoding error's text goes to the page unchanged.
        message.reply.reject(error.what());
    } catch (...) {
        // A command that throws is a fault of its own; the page still gets an answer.
        message.reply.reject("Command " + message.command + " failed: " + Runtime::panic_text(std::current_exception()));
    }
}

}  // namespace

bool dispatch_command_with(std::shared_ptr<const CommandFunctions> functions, shell::InvokeMessage&& message) {
    // The comparison is whole-name and case-sensitive. When the name is unknown the message is not
    // moved from, so the shell can still answer it.
    if (std::find(kCommandNames.begin(), kCommandNames.end(), message.command) == kCommandNames.end()) return false;
    // The task owns the message and a share of the functions, so both outlive this call.
    runtime().spawn([functions = std::move(functions), message = std::move(message)] {
        run_command(*functions, message);
    });
    return true;
}

bool dispatch_command(shell::InvokeMessage&& message) {
    // Created once on first use and shared by every dispatched task.
    static const auto real_commands = std::make_shared<const CommandFunctions>();
    return dispatch_command_with(real_commands, std::move(message));
}

}  // namespace tallomir
