#pragma once
// ConfigPayload: the settings exchanged with the page's configuration dialog (get_config, save_config).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace tallomir::commands {

struct ConfigPayload {
    std::string broker_type = "dxtrade";
    std::string base_url;
    std::string username;
    std::string password;
    std::string gateway_address;
    std::optional<std::int32_t> client_id;
    std::string account_id;
    bool allow_live = false;
    std::optional<std::string> theme;

    bool operator==(const ConfigPayload&) const = default;
};

struct PayloadError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// Reads an object (keys matched exactly, unknown keys skipped) or an array of the values in key order
// (eight or nine). `broker_type` defaults to "dxtrade", `gateway_address` to "", `client_id` and `theme` to
// none; the other keys are required. Text keys take only strings; `client_id` an integer within 32 bits or
// null. Throws PayloadError with the reason, e.g. "missing field `base_url`".
ConfigPayload config_payload_from_json(const nlohmann::json& value);

// The object with its nine keys in the order above.
std::string config_payload_to_json(const ConfigPayload& payload);

}  // namespace tallomir::commands
