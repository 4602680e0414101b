/*
 * Checks how the shell sets up its process environment. apply_environment sets each variable the
 * user has not already set. start_up_environment chooses its GL and renderer settings by whether
 * hardware GL is present, and always includes the power profile monitor setting.
 */
#include "shell/process_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tallomir::shell {
namespace {

TEST(ProcessEnvironmentTest, AValueTheUserSetStays) {
    ::setenv("TALLOMIR_TEST_SET_BY_USER", "mine", 1);
    ::unsetenv("TALLOMIR_TEST_UNSET");
    // The user's "mine" survives, and only the variable that was unset takes the given value.
    apply_environment({{"TALLOMIR_TEST_SET_BY_USER", "ours"}, {"TALLOMIR_TEST_UNSET", "ours"}});
    EXPECT_STREQ(std::getenv("TALLOMIR_TEST_SET_BY_USER"), "mine");
    EXPECT_STREQ(std::getenv("TALLOMIR_TEST_UNSET"), "ours");
    ::unsetenv("TALLOMIR_TEST_SET_BY_USER");
    ::unsetenv("TALLOMIR_TEST_UNSET");
}

// Returns the first setting with that name; nullopt means the list leaves the variable alone.
std::optional<std::string> value_of(const std::vector<EnvironmentSetting>& settings, const std::string& name) {
    for (const EnvironmentSetting& setting : settings) {
        if (setting.name == name) return setting.value;
    }
    return std::nullopt;
}

// WebKit's DMA-BUF renderer carries composited frames, and GL in the window's process serves them: all off
// only where nothing is composited (no GPU).
TEST(ProcessEnvironmentTest, GlSetUpsAreOffOnlyWithoutAGpu) {
    struct Case {
        bool hardware_gl;
        std::optional<std::string> dmabuf_disabled, gdk_gl, render_node;
    };
    // With a GPU none of the three GL settings are listed. Without one the DMA-BUF renderer is
    // disabled, GDK GL is disabled and the render device is set to kNoRenderNode.
    for (const Case& c : {Case{true, std::nullopt, std::nullopt, std::nullopt},
                          Case{false, "1", "disable", kNoRenderNode}}) {
        const auto settings = start_up_environment(c.hardware_gl);
        EXPECT_EQ(value_of(settings, "WEBKIT_DISABLE_DMABUF_RENDERER"), c.dmabuf_disabled) << "GPU: " << c.hardware_gl;
        EXPECT_EQ(value_of(settings, "GDK_GL"), c.gdk_gl) << "GPU: " << c.hardware_gl;
        EXPECT_EQ(value_of(settings, "WEBKIT_WEB_RENDER_DEVICE_FILE"), c.render_node) << "GPU: " << c.hardware_gl;
        // The power profile monitor is set to dbus in both cases.
        EXPECT_EQ(value_of(settings, "GIO_USE_POWER_PROFILE_MONITOR"), "dbus") << "GPU: " << c.hardware_gl;
    }
}

}  // namespace
}  // namespace tallomir::shell
