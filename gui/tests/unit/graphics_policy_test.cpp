/*
 * Checks `hardware_gl_available` against a temporary folder tree. One folder holds both `card0`
 * and `renderD128`, another holds only `card0`, and a third does not exist. Each is tried with
 * `LIBGL_ALWAYS_SOFTWARE` unset, set to "0" or "", or set to "1" or "true", and only a folder with
 * a render node and software not forced counts.
 */
#include "shell/graphics_policy.h"

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

namespace tallomir::shell {
namespace {

namespace fs = std::filesystem;

TEST(GraphicsPolicyTest, HardwareGlNeedsARenderNodeAndNoForcedSoftware) {
    // The process id in the name keeps runs that happen at the same time apart, and the first
    // `remove_all` clears anything a crashed run left behind.
    const fs::path root = fs::temp_directory_path() / ("tallomir-dri-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "gpu");
    fs::create_directories(root / "display-only");
    // Each `std::ofstream` temporary creates an empty file and closes it at once; the files need
    // no contents.
    std::ofstream(root / "gpu" / "card0");
    std::ofstream(root / "gpu" / "renderD128");
    std::ofstream(root / "display-only" / "card0");  // a display controller without a GPU

    struct Case {
        fs::path folder;
        const char* software;
        bool expected;
    };
    // "0" and "" behave like unset, while "1" and "true" force software even when a render node is
    // present.
    const Case cases[] = {
        {root / "gpu", nullptr, true},
        {root / "gpu", "0", true},
        {root / "gpu", "", true},
        {root / "gpu", "1", false},
        {root / "gpu", "true", false},
        {root / "display-only", nullptr, false},
        {root / "missing", nullptr, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hardware_gl_available(c.folder, c.software), c.expected)
            << c.folder << " LIBGL_ALWAYS_SOFTWARE=" << (c.software ? c.software : "(unset)");
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace tallomir::shell
