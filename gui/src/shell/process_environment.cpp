#include "shell/process_environment.h"

#include "shell/graphics_policy.h"

#include <cstdlib>

namespace tallomir::shell {

std::vector<EnvironmentSetting> start_up_environment(bool hardware_gl) {
    // In WebKit's sandbox GLib asks the desktop portal for the power profile, and waits for it: where the
    // portal is not running yet (a fresh session) the page's first drawing waits for it to start. GLib's own monitor reads the profile from the system bus without blocking; the sandbox does
    // not reach that bus, so the web process sees no power-saver mode and never slows the page down for it.
    std::vector<EnvironmentSetting> settings{{"GIO_USE_POWER_PROFILE_MONITOR", "dbus"}};
    // Without a GPU the page is painted on the CPU and never composited, so WebKit's DMA-BUF renderer, which
    // hands composited frames to the window, has nothing to do. Left on, it still sets up Mesa's software GL
    // in the window's process and in the page's before the page loads, in every start. With a GPU it is how
    // composited frames reach the window, and stays.
    if (hardware_gl) return settings;
    settings.push_back({"WEBKIT_DISABLE_DMABUF_RENDERER", "1"});
    // Without a GPU nothing in the window's process draws with GL, yet two set-ups load Mesa's software GL
    // there (the driver and LLVM, tens of MB of the process's memory): GTK opens GLX at start to choose GL
    // visuals, and WebKit opens EGL at the first page load only to ask which render node the page's process
    // should use. GDK_GL=disable skips the first; naming the node skips the second. There is no node on such
    // a machine, so the name is one that does not exist, as WebKit's own answer would find none. The page's
    // process sets up its own GL either way.
    settings.push_back({"GDK_GL", "disable"});
    settings.push_back({"WEBKIT_WEB_RENDER_DEVICE_FILE", std::string(kNoRenderNode)});
    return settings;
}

void apply_environment(const std::vector<EnvironmentSetting>& settings) {
    for (const EnvironmentSetting& setting : settings) ::setenv(setting.name.c_str(), setting.value.c_str(), 0);
}

void prepare_process_environment() { apply_environment(start_up_environment(machine_has_hardware_gl())); }

}  // namespace tallomir::shell
