#pragma once
// The fuzz drivers' bodies. Each takes one input of outside bytes, runs it through the same code the
// program runs on such bytes, and throws Finding when a property that must hold for every input does not.
// The libFuzzer programs (TALLOMIR_FUZZ) and the replay test of the stored inputs call the same bodies.

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tallomir::fuzz {

// A property the body checks was broken; libFuzzer reports it as a crash, the replay test as a failure.
struct Finding : std::logic_error {
    using std::logic_error::logic_error;
};

inline void require(bool holds, const std::string& what) {
    if (!holds) throw Finding(what);
}

// DXtrade stream frames (NUL-separated) -> messages -> events -> state store -> snapshot (valid JSON).
void dxtrade_stream(std::string_view input);
// The byte stream TWS sends after the handshake -> framing -> decoding -> IBKR records -> snapshot.
void tws_messages(std::string_view input);
// config.toml text -> Config -> text -> the same Config.
void config_toml(std::string_view input);
// JSON text -> the record readers -> writers -> valid JSON that reads back to the same record.
void json_records(std::string_view input);
// One call of the page (its JSON message) -> the command's argument decoding; every answer is clear.
void page_commands(std::string_view input);

struct Driver {
    const char* name;  // also the folder of its seeds and regression inputs
    void (*body)(std::string_view input);
};

std::span<const Driver> drivers();

}  // namespace tallomir::fuzz
