#pragma once
// The sixteen commands that the page invokes, with their arguments as the dispatcher decodes them from the
// page's argument object (the JSON key of each argument is given beside it). Each runs as a task of its own
// on a runtime worker; broker calls go to the blocking pool (spawn_blocking).

#include "commands/command_result.h"
#include "commands/config_payload.h"
#include "gui_state.h"
#include "shell/app_handle.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallomir::commands {

// What every command gets besides its arguments.
struct CommandContext {
    shell::AppHandle app;           // emits events, closes windows
    std::shared_ptr<GuiState> gui;  // the shared GUI state
    std::string window;             // label of the calling window
};

struct PlaceOrderArgs {
    std::string symbol;           // "symbol"
    std::string side;             // "side"
    std::string order_type;       // "orderType"
    double quantity = 0;          // "quantity"
    std::optional<double> price;  // "price": may be missing or null
    std::string tif;              // "tif"
};

CommandResult connect(const CommandContext& ctx);
CommandResult disconnect(const CommandContext& ctx);
CommandResult switch_account(const CommandContext& ctx, const std::string& account_id);  // "accountId"
CommandResult get_state(const CommandContext& ctx);
CommandResult close_window(const CommandContext& ctx);
CommandResult get_config(const CommandContext& ctx);
CommandResult save_config(const CommandContext& ctx, const ConfigPayload& config);  // "config"
CommandResult save_theme(const CommandContext& ctx, const std::string& theme);      // "theme"
CommandResult search_symbol(const CommandContext& ctx, const std::string& query);   // "query"
CommandResult place_order(const CommandContext& ctx, const PlaceOrderArgs& args);
CommandResult cancel_order(const CommandContext& ctx, const std::string& order_chain_id);  // "orderChainId"
CommandResult close_position(const CommandContext& ctx, const std::string& position_code,  // "positionCode"
                             const std::string& symbol);                                   // "symbol"
CommandResult get_hotkeys(const CommandContext& ctx);
CommandResult close_symbol_position(const CommandContext& ctx, const std::string& symbol,  // "symbol"
                                    double fraction,                                       // "fraction"
                                    std::optional<double> price);  // "price": may be missing or null
CommandResult subscribe_quotes(const CommandContext& ctx, const std::vector<std::string>& symbols);  // "symbols"
CommandResult refresh(const CommandContext& ctx);

// The sixteen as the dispatcher calls them; tests put their own functions in place of some.
struct CommandFunctions {
    using NoArgs = std::function<CommandResult(const CommandContext&)>;
    using OneText = std::function<CommandResult(const CommandContext&, const std::string&)>;

    NoArgs connect = commands::connect;
    NoArgs disconnect = commands::disconnect;
    OneText switch_account = commands::switch_account;
    NoArgs get_state = commands::get_state;
    NoArgs close_window = commands::close_window;
    NoArgs get_config = commands::get_config;
    std::function<CommandResult(const CommandContext&, const ConfigPayload&)> save_config = commands::save_config;
    OneText save_theme = commands::save_theme;
    OneText search_symbol = commands::search_symbol;
    std::function<CommandResult(const CommandContext&, const PlaceOrderArgs&)> place_order = commands::place_order;
    OneText cancel_order = commands::cancel_order;
    std::function<CommandResult(const CommandContext&, const std::string&, const std::string&)> close_position =
        commands::close_position;
    NoArgs get_hotkeys = commands::get_hotkeys;
    std::function<CommandResult(const CommandContext&, const std::string&, double, std::optional<double>)>
        close_symbol_position = commands::close_symbol_position;
    std::function<CommandResult(const CommandContext&, const std::vector<std::string>&)> subscribe_quotes =
        commands::subscribe_quotes;
    NoArgs refresh = commands::refresh;
};

}  // namespace tallomir::commands
