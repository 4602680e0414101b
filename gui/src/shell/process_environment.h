#pragma once
// Settings that GTK, GLib and WebKit read from the environment once, in this process and in the processes
// WebKit starts, which inherit it. They are put in place first thing in main: setenv is not safe once other
// threads may read the environment. Platform tunings: their benches and when each can go are in
// gui/src/platform_tunings.md.

#include <string>
#include <vector>

namespace tallomir::shell {

struct EnvironmentSetting {
    std::string name;
    std::string value;
};

// The render node WebKit is told the page's process uses on a machine without a GPU: none there is.
inline constexpr const char* kNoRenderNode = "/dev/dri/no-render-node";

// What the program sets, on a machine with or without a GPU (see graphics_policy.h).
std::vector<EnvironmentSetting> start_up_environment(bool hardware_gl);

// Sets each of `settings` that is not set already: a value the user chose stays.
void apply_environment(const std::vector<EnvironmentSetting>& settings);

// start_up_environment for this machine, applied.
void prepare_process_environment();

}  // namespace tallomir::shell
