#pragma once
// Tallomir's own application context, the shell's AppContext filled in for tallomir-gui: identity, the
// window "main", the page's security policy, the window's permissions and the embedded page.

#include "shell/app_context.h"

#include <string>

namespace tallomir {

inline constexpr const char* kContentSecurityPolicy = "default-src 'self'; style-src 'self' 'unsafe-inline';";
inline constexpr const char* kMainWindowLabel = "main";

// Decompresses the window icon, so it is built on the context-creation thread with the rest.
shell::AppContext build_app_context();

}  // namespace tallomir
