// Reading a Config from TOML text. Records accept a table (keys by name, unknown keys skipped) or an
// array (values by position, in field order); the fault texts follow the wording users of the file know.

#include "config/toml_text.h"

#include "util/debug_text.h"
#include "util/float_format.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <cstdint>
#include <limits>

namespace tallomir {

namespace {

std::string at(const toml::source_region& where) {
    if (where.begin.line == 0) return {};
    return fmt::format(" at line {}, column {}", where.begin.line, where.begin.column);
}

// Every read fault leaves as a ConfigReadError carrying the node's position.
[[noreturn]] void fail(const std::string& message, const toml::node& where) {
    throw ConfigReadError(message + at(where.source()));
}

// What was found instead of the wanted value. For a secret only its kind is named, never its value.
std::string found(const toml::node& node, bool secret) {
    // Names the kind and, unless secret, the value: integer 5 gives "integer `5`". Tables and
    // arrays are named "map" and "sequence", and every remaining kind falls to "datetime".
    switch (node.type()) {
    case toml::node_type::string:
        return secret ? "string" : "string " + debug_text(node.as_string()->get());
    case toml::node_type::integer:
        return secret ? "integer" : fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point:
        return secret ? "floating point" : fmt::format("floating point `{}`", debug_float_text(node.as_floating_point()->get()));
    case toml::node_type::boolean:
        return secret ? "boolean" : fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::table: return "map";
    case toml::node_type::array: return "sequence";
    default: return "datetime";
    }
}

[[noreturn]] void invalid_type(const toml::node& node, std::string_view expected, bool secret = false) {
    fail(fmt::format("invalid type: {}, expected {}", found(node, secret), expected), node);
}

std::string read_text(const toml::node& node, bool secret = false) {
    // No return follows because invalid_type never returns.
    if (auto text = node.as_string()) return text->get();
    invalid_type(node, "a string", secret);
}

bool read_bool(const toml::node& node) {
    if (auto value = node.as_boolean()) return value->get();
    invalid_type(node, "a boolean");
}

std::int32_t read_i32(const toml::node& node) {
    auto value = node.as_integer();
    if (!value) invalid_type(node, "i32");
    // TOML integers arrive as 64-bit, so the range is checked here: 3000000000 fails as "invalid
    // value: integer `3000000000`, expected i32".
    std::int64_t number = value->get();
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
        fail(fmt::format("invalid value: integer `{}`, expected i32", number), node);
    return static_cast<std::int32_t>(number);
}

std::uint64_t read_u64(const toml::node& node) {
    auto value = node.as_integer();
    if (!value) invalid_type(node, "u64");
    std::int64_t number = value->get();
    // Only negatives can fail, because no 64-bit signed value exceeds the u64 range; -1 gives
    // "invalid value: integer `-1`, expected u64".
    if (number < 0) fail(fmt::format("invalid value: integer `{}`, expected u64", number), node);
    return static_cast<std::uint64_t>(number);
}

double read_f64(const toml::node& node) {
    if (auto value = node.as_floating_point()) return value->get();
    // An integer is accepted and widened, so `quantity = 2` reads as 2.0. The integer readers give
    // no such allowance for floats.
    if (auto value = node.as_integer()) return static_cast<double>(value->get());
    invalid_type(node, "f64");
}

// The fields of one record, given either as a table or as an array in field order.
class Fields {
public:
    Fields(const toml::node& node, std::string_view struct_name, std::size_t field_count)
        : node_(node), struct_name_(struct_name), field_count_(field_count), table_(node.as_table()),
          array_(node.as_array()) {
        // A node is a table, an array or neither; anything else fails as "expected struct {name}".
        if (!table_ && !array_) invalid_type(node, fmt::format("struct {}", struct_name));
    }

    // The value of the field at `index` named `key`, or null when it is absent.
    const toml::node* get(std::size_t index, std::string_view key) const {
        // A table is looked up by key and ignores the index; an array is looked up by position and
        // ignores the key. Positions past the end count as absent, and extra elements are never
        // rejected.
        if (table_) return table_->get(key);
        return index < array_->size() ? array_->get(index) : nullptr;
    }

    const toml::node& required(std::size_t index, std::string_view key) const {
        if (auto value = get(index, key)) return *value;
        // E.g. `broker = ["ibkr"]` lacks base_url at index 1 and fails as "invalid length 1,
        // expected struct BrokerConfig with 6 elements"; field_count_ only appears in this
        // message.
        if (table_) fail(fmt::format("missing field `{}`", key), node_);
        fail(fmt::format("invalid length {}, expected struct {} with {} elements", array_->size(), struct_name_,
                         field_count_),
             node_);
    }

private:
    // Held by reference, so a Fields must not outlive the node it reads.
    const toml::node& node_;
    std::string_view struct_name_;
    std::size_t field_count_;
    const toml::table* table_;
    const toml::array* array_;
};

BrokerType broker_type_named(std::string_view name, const toml::node& where) {
    // Only these exact lowercase names match.
    if (name == "dxtrade") return BrokerType::Dxtrade;
    if (name == "ibkr") return BrokerType::Ibkr;
    fail(fmt::format("unknown variant `{}`, expected `dxtrade` or `ibkr`", name), where);
}

// "ibkr", or a table with the one key `ibkr` holding an empty table or array.
BrokerType read_broker_type(const toml::node& node) {
    // Accepts `broker_type = "ibkr"` or `broker_type = { ibkr = {} }`; the size is checked before
    // the name, and the name before the value.
    if (auto text = node.as_string()) return broker_type_named(text->get(), node);
    auto table = node.as_table();
    if (!table) fail("wanted string or table", node);
    if (table->empty()) fail("wanted exactly 1 element, found 0 elements", node);
    if (table->size() > 1) fail("wanted exactly 1 element, more than 1 element", node);
    auto entry = table->cbegin();
    const toml::node& value = entry->second;
    BrokerType type = broker_type_named(entry->first.str(), node);
    bool empty_table = value.is_table() && value.as_table()->empty();
    bool empty_array = value.is_array() && value.as_array()->empty();
    if (!empty_table && !empty_array) invalid_type(value, "unit variant");
    return type;
}

template <typename Read>
auto optional_field(const Fields& fields, std::size_t index, std::string_view key, Read read)
    -> std::optional<decltype(read(std::declval<const toml::node&>()))> {
    if (auto value = fields.get(index, key)) return read(*value);
    return std::nullopt;
}

BrokerConfig read_broker(const toml::node& node) {
    // Positions 0 to 5 follow the order of the reads below, which an array form must match.
    Fields fields(node, "BrokerConfig", 6);
    BrokerConfig broker;
    // When absent, the default of BrokerConfig stays.
    if (auto value = fields.get(0, "broker_type")) broker.broker_type = read_broker_type(*value);
    broker.base_url = read_text(fields.required(1, "base_url"));
    broker.gateway_address = optional_field(fields, 2, "gateway_address", [](auto& v) { return read_text(v); });
    broker.client_id = optional_field(fields, 3, "client_id", read_i32);
    // Read as secrets, so a type fault names only the kind and never the value.
    broker.username = optional_field(fields, 4, "username", [](auto& v) { return read_text(v, true); });
    broker.password = optional_field(fields, 5, "password", [](auto& v) { return read_text(v, true); });
    return broker;
}

AccountConfig read_account(const toml::node& node) {
    Fields fields(node, "AccountConfig", 2);
    AccountConfig account;
    account.id = optional_field(fields, 0, "id", [](auto& v) { return read_text(v); });
    // When absent, the default of AccountConfig stays.
    if (auto value = fields.get(1, "allow_live")) account.allow_live = read_bool(*value);
    return account;
}

TuiConfig read_tui(const toml::node& node) {
    Fields fields(node, "TuiConfig", 2);
    TuiConfig tui;
    if (auto value = fields.get(0, "refresh_ms")) tui.refresh_ms = read_u64(*value);
    tui.debug_log = optional_field(fields, 1, "debug_log", [](auto& v) { return read_text(v); });
    return tui;
}

HotkeyBinding read_hotkey(const toml::node& node) {
    Fields fields(node, "HotkeyBinding", 4);
    HotkeyBinding binding;
    binding.key = read_text(fields.required(0, "key"));
    binding.action = read_text(fields.required(1, "action"));
    binding.quantity = optional_field(fields, 2, "quantity", read_f64);
    binding.price_offset = optional_field(fields, 3, "price_offset", read_f64);
    return binding;
}

std::vector<HotkeyBinding> read_hotkeys(const toml::node& node) {
    auto array = node.as_array();
    if (!array) invalid_type(node, "a sequence");
    std::vector<HotkeyBinding> bindings;
    // The first element that fails stops the whole read, so no partial list is returned.
    for (const auto& element : *array) bindings.push_back(read_hotkey(element));
    return bindings;
}

Config config_from_table(const toml::table& root) {
    Config config;
    auto broker = root.get("broker");
    // Only `broker` is required. Other sections keep their defaults when absent, and unknown
    // top-level keys are ignored.
    if (!broker) fail("missing field `broker`", root);
    config.broker = read_broker(*broker);
    if (auto value = root.get("account")) config.account = read_account(*value);
    if (auto value = root.get("tui")) config.tui = read_tui(*value);
    if (auto value = root.get("hotkeys")) config.hotkeys = read_hotkeys(*value);
    if (auto value = root.get("theme")) config.theme = read_text(*value);
    return config;
}

}  // namespace

Config parse_config_text(std::string_view text) {
    toml::table root;
    try {
        // A syntax fault is rethrown with its place only.
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        // Only the place: the reader's own description quotes characters of the line, which may be a password.
        throw ConfigReadError("invalid TOML syntax" + at(e.source()));
    }
    // Type and value faults from here on carry the position of the offending node.
    return config_from_table(root);
}

}  // namespace tallomir
