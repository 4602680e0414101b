/*
 * Wraps append_json_string so a command can return text as a JSON string literal.
 */
#include "commands/text_forms.h"

#include "util/json_writer.h"

namespace tallomir::commands {

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

}  // namespace tallomir::commands
