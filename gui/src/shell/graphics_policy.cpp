/*
 * Decides whether WebKit may composite on the GPU. If software GL is forced by the environment, or
 * there is no render node in the DRI folder, the policy is set to never; otherwise WebKit's
 * default stays.
 */
#include "shell/graphics_policy.h"

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace tallomir::shell {

bool hardware_gl_available(const std::filesystem::path& dri_folder, const char* libgl_always_software) {
    // Any value except unset, empty or "0" forces software GL.
    if (libgl_always_software != nullptr && *libgl_always_software != '\0' &&
        std::string(libgl_always_software) != "0") {
        return false;
    }
    std::error_code error;
    // A missing or unreadable folder sets `error`, which ends the loop, so it counts as no GPU.
    for (std::filesystem::directory_iterator entry(dri_folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

bool machine_has_hardware_gl() { return hardware_gl_available("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE")); }

void choose_acceleration_policy(WebKitSettings* settings) {
    if (machine_has_hardware_gl()) return;
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace tallomir::shell
