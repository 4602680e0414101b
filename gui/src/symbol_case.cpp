#include "symbol_case.h"

#include "util/utf8.h"

#include <glib.h>

namespace tallomir {

std::string upper_symbol(std::string_view text) {
    std::string valid = is_valid_utf8(text) ? std::string(text) : replace_invalid_utf8(text);
    // GLib takes the mapping of one character from the process's locale: a Latin small i becomes a dotted
    // capital under Turkish and Azeri, and steers the dot handling under Lithuanian. Mapped beforehand,
    // the result is the same under every locale; no other character is affected.
    for (char& c : valid) {
        if (c == 'i') c = 'I';
    }
    gchar* upper = g_utf8_strup(valid.data(), static_cast<gssize>(valid.size()));
    std::string result(upper);
    g_free(upper);
    return result;
}

}  // namespace tallomir
