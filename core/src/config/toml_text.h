#pragma once
// Reading and writing the TOML text of config.toml. Internal to the configuration code: callers use
// load_config and write_config (config_file.h).

#include "config/config.h"
#include "config/credentials.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace tallomir {

// The first fault found in a config.toml text, with its line and column.
struct ConfigReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A Config that cannot be written as TOML.
struct ConfigSerializeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses TOML text and reads a Config from its root table; throws ConfigReadError.
Config parse_config_text(std::string_view text);

// The text of config.toml for `config`. `username` and `password` are left out, unless `keep` is given:
// credentials that are not in the credential store yet and so must stay in the file.
// Throws ConfigSerializeError.
std::string config_to_toml(const Config& config, const Credentials* keep = nullptr);

// A float as TOML writes it: shortest round-trip form, always with a fraction or exponent (1.0, 0.05, 1e16).
std::string toml_float(double value);

}  // namespace tallomir
