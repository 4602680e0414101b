#include "shell/process_environment.h"

#include <cstdlib>

namespace tallomir::shell {

std::vector<EnvironmentSetting> start_up_environment() {
    // In WebKit's sandbox GLib asks the desktop portal for the power profile, and waits for it: where the
    // portal is not running yet (a fresh session) the page's first drawing waits one to two seconds for it
    // to start. GLib's own monitor reads the profile from the system bus without blocking; the sandbox does
    // not reach that bus, so the web process sees no power-saver mode and never slows the page down for it.
    return {{"GIO_USE_POWER_PROFILE_MONITOR", "dbus"}};
}

void apply_environment(const std::vector<EnvironmentSetting>& settings) {
    for (const EnvironmentSetting& setting : settings) ::setenv(setting.name.c_str(), setting.value.c_str(), 0);
}

void prepare_process_environment() { apply_environment(start_up_environment()); }

}  // namespace tallomir::shell
