// The program itself under the test's X server: its window appears with its title and size, the program
// prints nothing of its own, and closing the window ends the program with exit code 0.

#include "eventually.h"

#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool...) that gtest's own names would collide with.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x11_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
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

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tallomir-window-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Starts tallomir-gui with a private settings folder (and a private WebKit data folder).
    pid_t start() {
        const pid_t pid = fork();
        if (pid == 0) {
            ::setenv("APPDATA", root_.c_str(), 1);
            ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
            ::unsetenv("TALLOMIR_DEBUG");
            // The cache folder stays the user's: WebKit announces the accessibility bus it starts there on
            // the display, and later pages' sandboxes must still find that folder.
            ::setenv("NO_AT_BRIDGE", "1", 1);
            const int out = ::open((root_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open((root_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::execl(TALLOMIR_GUI_PROGRAM, TALLOMIR_GUI_PROGRAM, static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        return pid;
    }

    std::optional<int> wait_for_exit(pid_t pid, std::chrono::seconds bound) {
        std::optional<int> code;
        const bool ended = eventually([&] {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) != pid) return false;
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }, bound);
        if (ended) return code;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::nullopt;
    }

    fs::path root_;
};

TEST_F(ProgramTest, WindowOpensWithTitleAndSizeAndClosingItEndsTheProgram) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "run this test under xvfb-run";
    XSetErrorHandler(ignore_x_error);
    const pid_t pid = start();

    std::optional<Window> window;
    eventually([&] {
        window = find_window(display, DefaultRootWindow(display), "tallomir");
        return window.has_value();
    }, 15s);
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

    std::this_thread::sleep_for(1s);  // let the page load before the window goes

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

    EXPECT_EQ(wait_for_exit(pid, 20s), 0);
    EXPECT_EQ(read_file(root_ / "stdout"), "");
    const std::string stderr_text = read_file(root_ / "stderr");
    EXPECT_EQ(program_lines(stderr_text), std::vector<std::string>{}) << stderr_text;
    XCloseDisplay(display);
}

}  // namespace
