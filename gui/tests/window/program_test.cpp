// The program itself under the test's X server: its window appears with its title and size, the program
// prints nothing of its own, and closing the window ends the program with exit code 0.

#include "eventually.h"
#include "program_launcher.h"
#include "shell/graphics_policy.h"

#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool...) that gtest's own names would collide with.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x11_support.h"

#include <csignal>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace window_test;
using tallomir::test::eventually;



// The lines of standard error that the program wrote or that tell of a fault in its process: its own
// diagnostic lines ("[tag] ..."), and sanitizer, C++ runtime or glibc reports. WebKit and GLib write lines
// of their own there (D-Bus and accessibility warnings that depend on the machine), which are left out.
std::vector<std::string> program_lines(const std::string& stderr_text) {
    const auto is_tag_line = [](const std::string& line) {
        if (line.size() < 3 || line[0] != '[') return false;
        const auto close = line.find(']');
        if (close == std::string::npos || close < 2) return false;
        for (std::size_t i = 1; i < close; ++i) {
            if (!std::islower(static_cast<unsigned char>(line[i])) && line[i] != '_') return false;
        }
        return true;
    };
    const auto is_fault_line = [](const std::string& line) {
        for (const char* mark : {"==ERROR:", "Sanitizer", "runtime error:", "terminate called", "*** ",
                                 "Segmentation fault", "Aborted"}) {
            if (line.find(mark) != std::string::npos) return true;
        }
        return false;
    };
    std::vector<std::string> found;
    std::istringstream lines(stderr_text);
    for (std::string line; std::getline(lines, line);) {
        if (is_tag_line(line) || is_fault_line(line)) found.push_back(line);
    }
    return found;
}

TEST(ProgramOutputTest, OnlyTheProgramsOwnLinesAndFaultReportsCount) {
    const std::string stderr_text =
        "** (tallomir-gui:42): WARNING **: 10:00:00.000: Unable to connect to the session bus\n"
        "[shell] the page's web process has ended\n"
        "dbus-daemon[7]: [session uid=0 pid=7] Activating service name='org.a11y.Bus'\n"
        "[ws] Failed to parse envelope\n"
        "==123==ERROR: AddressSanitizer: heap-use-after-free\n"
        "gui/src/app.cpp:10:5: runtime error: signed integer overflow\n"
        "terminate called after throwing an instance of 'std::runtime_error'\n";
    EXPECT_EQ(program_lines(stderr_text),
              (std::vector<std::string>{"[shell] the page's web process has ended", "[ws] Failed to parse envelope",
                                        "==123==ERROR: AddressSanitizer: heap-use-after-free",
                                        "gui/src/app.cpp:10:5: runtime error: signed integer overflow",
                                        "terminate called after throwing an instance of 'std::runtime_error'"}));
}

// The hotkey overview's box, which the page shows at start in the middle of the window (the default theme's
// toolbar colour). The bare GTK window and the empty web view before the page are light, the unpainted window
// black.
constexpr unsigned long kOverviewColour = kToolbarColour;

// A bound only: on a busy machine without a GPU, WebKit can take half a minute and more to draw its first page.
constexpr auto kPageDrawnBound = 120s;

// Whether the page is drawn in `window`: its overview in the middle, or (when the first frame came after the
// overview's few seconds) its toolbar along the top.
bool page_drawn(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    return pixel_colour(display, window, attributes.width / 2, attributes.height / 2) == kOverviewColour ||
           pixel_colour(display, window, attributes.width / 2, 2) == kToolbarColour;
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tallomir-window-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        program_.reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path root_;
    std::optional<ProgramLauncher> program_;
};

TEST_F(ProgramTest, WindowOpensWithTitleAndSizeAndClosingItEndsTheProgram) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "run this test under xvfb-run";
    XSetErrorHandler(ignore_x_error);
    program_.emplace(TALLOMIR_GUI_PROGRAM, root_);
    program_->start();

    std::optional<Window> window;
    eventually([&] {
        window = find_window(display, DefaultRootWindow(display), "tallomir");
        return window.has_value();
    }, kPageDrawnBound);
    ASSERT_TRUE(window.has_value()) << "no window titled tallomir";
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(display, *window, &attributes));
    EXPECT_EQ(attributes.width, 1100);
    EXPECT_EQ(attributes.height, 680);
    XSizeHints hints;
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(display, *window, &hints, &supplied));
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 900);
    EXPECT_EQ(hints.min_height, 500);
    EXPECT_FALSE(hints.flags & PMaxSize);

    // The page is in before the window goes.
    EXPECT_TRUE(eventually([&] { return page_drawn(display, *window); }, kPageDrawnBound)) << "the page was not drawn";

    // Without a GPU nothing in the window's process draws with GL: Mesa's software GL (and LLVM under it,
    // tens of MB) stays out of it once the page is in.
    if (!tallomir::shell::machine_has_hardware_gl()) {
        std::ostringstream maps;
        maps << std::ifstream("/proc/" + std::to_string(program_->pid()) + "/maps").rdbuf();
        for (const char* library : {"swrast_dri", "libLLVM", "libEGL_mesa", "libGLX_mesa"}) {
            EXPECT_EQ(maps.str().find(library), std::string::npos) << library << " is loaded";
        }
    }

    // Close it as a window manager does.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = *window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, *window, False, NoEventMask, &close);
    XFlush(display);

    EXPECT_EQ(program_->wait_for_exit(20s), 0);
    EXPECT_EQ(program_->standard_output(), "");
    const std::string stderr_text = program_->standard_error();
    EXPECT_EQ(program_lines(stderr_text), std::vector<std::string>{}) << stderr_text;
    XCloseDisplay(display);
}

// A logout, `kill` or Ctrl+C ends the program the way closing its window does (disconnect, order log
// written), not by the signal's default of dying on the spot.
TEST_F(ProgramTest, ATerminationSignalEndsTheProgramAsClosingItsWindowDoes) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "run this test under xvfb-run";
    XSetErrorHandler(ignore_x_error);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        program_.emplace(TALLOMIR_GUI_PROGRAM, root_);
        program_->start();
        std::optional<Window> window;
        ASSERT_TRUE(eventually([&] {
            window = find_window(display, DefaultRootWindow(display), "tallomir");
            return window && page_drawn(display, *window);
        }, kPageDrawnBound)) << "the page was not drawn";
        program_->send_signal(signal);
        EXPECT_EQ(program_->wait_for_exit(20s), 0) << program_->output();
        const std::string stderr_text = program_->standard_error();
        EXPECT_EQ(program_lines(stderr_text), std::vector<std::string>{}) << stderr_text;
    }
    XCloseDisplay(display);
}

}  // namespace
