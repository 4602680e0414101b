#pragma once
// Whether WebKit composites the page on the GPU. Without a GPU, Mesa falls back to software GL (llvmpipe):
// that costs memory, start-up time and a slower redraw than WebKit's own CPU painting, so then compositing
// is turned off. With a GPU WebKit keeps its default. A platform tuning: its bench and when it can go are in
// gui/src/platform_tunings.md.

#include <filesystem>

typedef struct _WebKitSettings WebKitSettings;

namespace tallomir::shell {

// True when a GPU render node (renderD*) exists in `dri_folder` and software GL is not forced
// (`libgl_always_software` is the LIBGL_ALWAYS_SOFTWARE setting, null when unset).
bool hardware_gl_available(const std::filesystem::path& dri_folder, const char* libgl_always_software);

// hardware_gl_available for this machine (/dev/dri and the environment).
bool machine_has_hardware_gl();

// Sets the view's acceleration policy for this machine.
void choose_acceleration_policy(WebKitSettings* settings);

}  // namespace tallomir::shell
