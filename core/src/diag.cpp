#include "diag.h"

#include "util/utf8.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace tallomir {

bool init_debug_flag() {
    const char* value = std::getenv("TALLOMIR_DEBUG");
    return value != nullptr && is_valid_utf8(value);
}

// Function-local statics give the call-once initialisation that concurrent first callers wait on.
bool state_debug_enabled() {
    static const bool enabled = init_debug_flag();
    return enabled;
}

bool rest_debug_enabled() {
    static const bool enabled = init_debug_flag();
    return enabled;
}

bool ws_debug_enabled() {
    static const bool enabled = init_debug_flag();
    return enabled;
}

void write_diag_line(std::string_view line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole.push_back('\n');
    const char* data = whole.data();
    std::size_t left = whole.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written <= 0) return;  // no standard error, or a failed write: drop the line
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace tallomir
