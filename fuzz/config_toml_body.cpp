// config.toml as the program reads and writes it: a text that reads must write, and what is written must
// read back to the same Config (the credentials are never written, so they are left out of the check).

#include "fuzz_bodies.h"

#include "config/toml_text.h"

#include <cmath>
#include <optional>

namespace tallomir::fuzz {

namespace {

bool same_number(const std::optional<double>& a, const std::optional<double>& b) {
    if (a && b && std::isnan(*a) && std::isnan(*b)) return true;
    return a == b;
}

// Config equality, but a NaN (TOML has nan) equals a NaN.
bool same_config(const Config& a, const Config& b) {
    if (a.broker != b.broker || a.account != b.account || a.tui != b.tui || a.theme != b.theme) return false;
    if (a.hotkeys.size() != b.hotkeys.size()) return false;
    for (std::size_t i = 0; i < a.hotkeys.size(); ++i) {
        const HotkeyBinding& x = a.hotkeys[i];
        const HotkeyBinding& y = b.hotkeys[i];
        if (x.key != y.key || x.action != y.action || !same_number(x.quantity, y.quantity) ||
            !same_number(x.price_offset, y.price_offset)) {
            return false;
        }
    }
    return true;
}

}  // namespace

void config_toml(std::string_view input) {
    Config config;
    try {
        config = parse_config_text(input);
    } catch (const ConfigReadError&) {
        return;  // a clear error for the user; nothing more to check
    }
    config.broker.username.reset();
    config.broker.password.reset();

    std::string written;
    try {
        written = config_to_toml(config);
    } catch (const ConfigSerializeError& e) {
        throw Finding(std::string("a config that reads does not write: ") + e.what());
    }
    Config again;
    try {
        again = parse_config_text(written);
    } catch (const ConfigReadError& e) {
        throw Finding(std::string("the written config does not read back: ") + e.what() + "\n" + written);
    }
    require(same_config(config, again), "the written config reads back as another value:\n" + written);
    require(config_to_toml(again) == written, "writing the config twice gives two texts:\n" + written);
}

}  // namespace tallomir::fuzz
