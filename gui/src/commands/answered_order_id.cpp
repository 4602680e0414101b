/*
 * Pulls an order id out of a broker's answer, first as a JSON object's orderId and otherwise from
 * text that begins with "Order <digits>".
 */
#include "commands/answered_order_id.h"

#include <nlohmann/json.hpp>

#include <cctype>

namespace tallomir::commands {

namespace {

// "Order 42 ..." gives "42".
std::optional<std::string> leading_order_number(std::string_view text) {
    constexpr std::string_view kPrefix = "Order ";
    if (!text.starts_with(kPrefix)) return std::nullopt;
    text.remove_prefix(kPrefix.size());
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])) != 0) ++digits;
    // The digits must end the text or be followed by a space: "Order 42 sent" gives "42", and
    // "Order 42;" gives none.
    if (digits == 0 || (digits < text.size() && text[digits] != ' ')) return std::nullopt;
    return std::string(text.substr(0, digits));
}

}  // namespace

std::optional<std::string> answered_order_id(std::string_view answer) {
    // Parsing without exceptions turns malformed text into a discarded value, which is not an
    // object, so it falls to the text form.
    const nlohmann::json body = nlohmann::json::parse(answer, nullptr, false);
    if (body.is_object()) {
        const auto id = body.find("orderId");
        if (id == body.end()) return std::nullopt;
        if (id->is_string() && !id->get_ref<const std::string&>().empty()) return id->get<std::string>();
        if (id->is_number_integer()) return id->dump();
        return std::nullopt;
    }
    return leading_order_number(answer);
}

}  // namespace tallomir::commands
