// Writing config.toml. Our own emitter, because toml++ sorts keys alphabetically and writes floats with 17
// digits; this file keeps the field order and writes floats in their shortest form.

#include "config/toml_text.h"

#include "util/float_format.h"
#include "util/utf8.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace tallomir {

namespace {

// A TOML basic string. Text that is not UTF-8 is refused: the file could not be read back.
std::string toml_string(std::string_view text, std::string_view field) {
    // The UTF-8 check runs before any escaping, so one bad byte fails the whole write, and the
    // message names the key of the field that held it.
    if (!is_valid_utf8(text)) throw ConfigSerializeError(fmt::format("{} is not valid UTF-8", field));
    std::string out = "\"";
    // Reading each byte as unsigned char keeps bytes of 0x80 and above positive, so multi-byte
    // UTF-8 sequences fall to the default branch and are copied unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{:04X}", c);
            else out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Builds the text line by line in call order, so the order of calls in config_to_toml is the order
// of keys in the file; keys are written bare, as given.
class Emitter {
public:
    // Each header after the first line gets a blank line before it, so a file that opens with a
    // header has no leading blank line.
    void table(std::string_view header) { line(fmt::format("{}[{}]", out_.empty() ? "" : "\n", header)); }
    void array_table(std::string_view header) { line(fmt::format("{}[[{}]]", out_.empty() ? "" : "\n", header)); }

    // The key doubles as the field name in toml_string's UTF-8 error.
    void text(std::string_view key, std::string_view value) { line(fmt::format("{} = {}", key, toml_string(value, key))); }
    void optional_text(std::string_view key, const std::optional<std::string>& value) {
        if (value) text(key, *value);
    }
    // fmt writes a bool as true or false, which are TOML's own literals.
    void boolean(std::string_view key, bool value) { line(fmt::format("{} = {}", key, value)); }
    void integer(std::string_view key, std::int64_t value) { line(fmt::format("{} = {}", key, value)); }
    // An empty optional writes no line at all, so the key is absent from the file rather than set
    // to some value.
    void number(std::string_view key, const std::optional<double>& value) {
        if (value) line(fmt::format("{} = {}", key, toml_float(*value)));
    }
    // The value goes in verbatim, so it must already be valid TOML.
    void raw(std::string_view key, std::string_view value) { line(fmt::format("{} = {}", key, value)); }

    // Moves the buffer out; call it once, after the last line.
    std::string take() { return std::move(out_); }

private:
    void line(const std::string& text) { out_ += text + "\n"; }
    std::string out_;
};

}  // namespace

std::string toml_float(double value) {
    // TOML spells the non-finite values inf, -inf and nan; finite ones read like the JSON form (1.0, 0.05, 1e16).
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return json_float_text(value);
}

std::string config_to_toml(const Config& config, const Credentials* keep) {
    // refresh_ms is unsigned, but TOML integers are signed 64-bit, and the cast below would turn a
    // larger value negative, so such a value is refused before any text is built.
    if (config.tui.refresh_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw ConfigSerializeError("out-of-range value for u64 type");

    Emitter out;
    // Root keys must precede the first table header, since any key after [broker] would belong to
    // that table. An empty hotkey list is written here explicitly because the [[hotkeys]] loop
    // below writes nothing for it.
    if (config.hotkeys.empty()) out.raw("hotkeys", "[]");
    out.optional_text("theme", config.theme);

    out.table("broker");
    out.text("broker_type", broker_type_name(config.broker.broker_type));
    out.text("base_url", config.broker.base_url);
    out.optional_text("gateway_address", config.broker.gateway_address);
    if (config.broker.client_id) out.integer("client_id", *config.broker.client_id);
    // The credentials land in the [broker] table, after its other keys.
    if (keep) {
        out.text("username", keep->username);
        out.text("password", keep->password);
    }

    out.table("account");
    out.optional_text("id", config.account.id);
    out.boolean("allow_live", config.account.allow_live);

    out.table("tui");
    out.integer("refresh_ms", static_cast<std::int64_t>(config.tui.refresh_ms));
    out.optional_text("debug_log", config.tui.debug_log);

    // Array tables come last: each [[hotkeys]] header opens a new element, and the keys up to the
    // next header belong to it.
    for (const auto& binding : config.hotkeys) {
        out.array_table("hotkeys");
        out.text("key", binding.key);
        out.text("action", binding.action);
        out.number("quantity", binding.quantity);
        out.number("price_offset", binding.price_offset);
    }
    return out.take();
}

}  // namespace tallomir
