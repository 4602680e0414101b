// Reading and changing the configuration from the page. The broker login lives only in the credential
// store: the stored password is never sent to the page, and a save without a password keeps the stored one.

#include "commands/config_commands.h"

#include "commands/commands.h"
#include "commands/text_forms.h"
#include "config/config_file.h"
#include "config/credentials.h"
#include "error.h"
#include "payloads.h"
#include "util/json_writer.h"

namespace tallomir::commands {

namespace {

std::optional<std::string> unless_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// Stores the login of a save: an empty password keeps the one waiting in config.toml or the stored one
// (see save_login). Throws CoreError.
void store_login(const std::shared_ptr<SecretStore>& store, const ConfigPayload& payload) {
    if (!store) throw CoreError::config("Failed to save username to keyring: no credential store");
    save_login(*store, payload.username, payload.password);
}

// What the page shows after a write that had to keep an unreadable config.toml beside the new one.
std::string kept_unreadable_notice() {
    std::string where = "config.toml.unreadable";
    try {
        where = config_path().string() + ".unreadable";
    } catch (const CoreError&) {
    }
    return "config.toml could not be read; the old file was kept as " + where;
}

}  // namespace

Config config_from_payload(const ConfigPayload& payload, const std::optional<Config>& base) {
    Config config;
    config.broker.broker_type = payload.broker_type == "ibkr" ? BrokerType::Ibkr : BrokerType::Dxtrade;
    config.broker.base_url = payload.base_url;
    config.broker.gateway_address = unless_empty(payload.gateway_address);
    config.broker.client_id = payload.client_id;
    config.account.id = unless_empty(payload.account_id);
    config.account.allow_live = payload.allow_live;
    // `tui` keeps its defaults. Without a configuration to go over the default hotkeys are written, so that
    // the next start still has them.
    config.hotkeys = base ? base->hotkeys : default_hotkeys();
    config.theme = base ? base->theme : std::nullopt;
    return config;
}

ConfigPayload payload_from_config(const std::optional<Config>& config) {
    ConfigPayload payload;
    if (!config) return payload;
    payload.broker_type = broker_type_name(config->broker.broker_type);
    payload.base_url = config->broker.base_url;
    payload.gateway_address = config->broker.gateway_address.value_or("");
    payload.client_id = config->broker.client_id;
    payload.account_id = config->account.id.value_or("");
    payload.allow_live = config->account.allow_live;
    payload.theme = config->theme;
    return payload;
}

std::string hotkeys_json(const std::vector<HotkeyBinding>& hotkeys) {
    std::string out = "[";
    for (std::size_t i = 0; i < hotkeys.size(); ++i) {
        if (i > 0) out += ',';
        JsonObjectWriter writer(out);
        writer.field("key", hotkeys[i].key);
        writer.field("action", hotkeys[i].action);
        writer.field("quantity", hotkeys[i].quantity);
        writer.field("price_offset", hotkeys[i].price_offset);
        writer.close();
    }
    out += ']';
    return out;
}

CommandResult get_config(const CommandContext& ctx) {
    GuiState& gui = *ctx.gui;
    auto config = gui.config.lock();
    ConfigPayload payload = payload_from_config(*config);
    // The page asks at start and before each connect: a locked store's prompt waits for the connect itself.
    const UsernameWithoutPrompt user = gui.secret_store ? username_without_prompt(*gui.secret_store)
                                                        : UsernameWithoutPrompt{};
    payload.username = user.username;
    // payload.password stays empty: the stored password never travels to the page.
    std::string out = config_payload_to_json(payload);
    if (user.locked) {
        // What the dialog's empty user name box says; a save with it empty keeps the stored name.
        out.pop_back();
        out += R"(,"username_note":)" + json_string(kLockedUsernameNote) + "}";
    }
    return CommandResult::json(out);
}

// Settings are written over what config.toml holds now, not over the copy taken at start, so that a save
// made meanwhile (by hand or by another program) is not undone; where the file gives nothing, the copy in
// memory stands in. The configuration lock is held through the write, so that the copy in memory ends as
// the file was last written. The returned notice, if any, tells of an unreadable file kept beside.

CommandResult save_config(const CommandContext& ctx, const ConfigPayload& payload) {
    GuiState& gui = *ctx.gui;
    try {
        store_login(gui.secret_store, payload);
    } catch (const CoreError& error) {
        return CommandResult::error("Failed to save credentials: " + error.fmt());
    }

    ConfigUpdate update;
    {
        auto memory = gui.config.lock();
        try {
            update = update_config([&](std::optional<Config> current) -> std::optional<Config> {
                return config_from_payload(payload, current ? current : *memory);
            });
        } catch (const CoreError& error) {
            return CommandResult::error("Failed to save config: " + error.fmt());
        }
        *memory = update.written;
    }
    gui.config_unreadable.set(std::nullopt);

    ctx.app.emit("hotkeys-updated", "null");
    // The page shows this text in place of its usual "Config saved".
    if (update.kept_unreadable) return CommandResult::json(json_string(kept_unreadable_notice()));
    return CommandResult::null();
}

CommandResult save_theme(const CommandContext& ctx, const std::string& theme) {
    const std::optional<std::string> chosen =
        theme.empty() || theme == "default" ? std::nullopt : std::optional<std::string>(theme);
    ConfigUpdate update;
    {
        auto memory = ctx.gui->config.lock();
        try {
            update = update_config([&](std::optional<Config> current) -> std::optional<Config> {
                std::optional<Config> next = current ? std::move(current) : *memory;
                if (next) next->theme = chosen;
                return next;  // none: no configuration anywhere, nothing to store
            });
        } catch (const CoreError& error) {
            if (*memory) (*memory)->theme = chosen;  // the window goes on in the chosen theme
            return CommandResult::error("Failed to save config: " + error.fmt());
        }
        if (update.written) *memory = update.written;
    }
    if (update.kept_unreadable) emit_status_message(ctx.app, kept_unreadable_notice());
    return CommandResult::null();
}

CommandResult get_hotkeys(const CommandContext& ctx) {
    const std::optional<Config> config = ctx.gui->config.get();
    return CommandResult::json(hotkeys_json(config ? config->hotkeys : std::vector<HotkeyBinding>{}));
}

}  // namespace tallomir::commands
