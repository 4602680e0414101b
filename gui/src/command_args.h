#pragma once
// Reads a command's arguments from the page's argument object, by key. Every failure names the argument
// and the command: "invalid args `quantity` for command `place_order`: invalid type: string, expected f64".

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tallomir {

struct ArgumentError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

class CommandArgs {
public:
    CommandArgs(std::string command, const nlohmann::json& args) : command_(std::move(command)), args_(args) {}

    std::string text(const char* key) const;
    double number(const char* key) const;
    std::optional<double> optional_number(const char* key) const;  // missing or null: none
    std::vector<std::string> text_list(const char* key) const;

    // The value at `key` read by `reader`, whose std::invalid_argument becomes the argument error.
    template <typename T>
    T decode(const char* key, const std::function<T(const nlohmann::json&)>& reader) const {
        const nlohmann::json& value = required(key);
        try {
            return reader(value);
        } catch (const std::invalid_argument& error) {
            fail(key, error.what());
        }
    }

private:
    const nlohmann::json* find(const char* key) const;
    const nlohmann::json& required(const char* key) const;
    [[noreturn]] void fail(const char* key, const std::string& reason) const;

    std::string command_;
    const nlohmann::json& args_;
};

// "string", "integer", "sequence"... as the messages name a JSON value's kind.
std::string json_kind(const nlohmann::json& value);

}  // namespace tallomir
