#pragma once
// Diagnostic lines on standard error and the TALLOMIR_DEBUG switch.
//
// Each line is written whole, never fails the caller, and begins with a bracketed tag such as "[ws]".
// Switchable lines test their module's flag; each flag is computed once per process.

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace tallomir {

// True when TALLOMIR_DEBUG is set to any valid UTF-8 value (the empty text included).
bool init_debug_flag();

bool state_debug_enabled();  // "[state]"
bool rest_debug_enabled();   // "[quotes]", "[instruments]", "[orders]"
bool ws_debug_enabled();     // "[ws]"

// Writes `line` and a line break to standard error in one write; errors are swallowed.
void write_diag_line(std::string_view line);

template <typename... Args>
void diag_line(fmt::format_string<Args...> format, Args&&... args) {
    write_diag_line(fmt::format(format, std::forward<Args>(args)...));
}

// Writing to a closed socket must give an error, not end the process.
void ignore_sigpipe();

}  // namespace tallomir
