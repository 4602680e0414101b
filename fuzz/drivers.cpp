/*
 * Keeps each fuzz driver's name and body in one static table; drivers() returns a view of it that
 * stays valid.
 */
#include "fuzz_bodies.h"

#include <array>

namespace tallomir::fuzz {

std::span<const Driver> drivers() {
    static constexpr std::array<Driver, 5> all = {{
        {"dxtrade_stream", dxtrade_stream},
        {"tws_messages", tws_messages},
        {"config_toml", config_toml},
        {"json_records", json_records},
        {"page_commands", page_commands},
    }};
    return all;
}

}  // namespace tallomir::fuzz
