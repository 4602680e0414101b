// The program under the test's X server, started with no session bus of the test's: it gets a bus of its own,
// and nothing it started, directly or through that bus (the bus itself, the accessibility bus, a keyring),
// is left running once it has ended, whether it ended by a signal or with the launcher. Everything it started
// carries its settings folder in its environment, which is how the test finds what is left.

#include "eventually.h"
#include "program_launcher.h"

#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool...) that gtest's own names would collide with.
#include <X11/Xlib.h>

#include "x11_support.h"

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace window_test;
using tallomir::test::eventually;

struct Process {
    pid_t pid = 0;
    std::string command;  // its command line, arguments joined by blanks
};

// The live processes whose environment holds `variable` ("NAME=value") exactly (a zombie's is empty).
std::vector<Process> processes_with(const std::string& variable) {
    std::vector<Process> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string environment = read_file(entry.path() / "environ");
        bool holds = false;
        for (std::size_t start = 0; start < environment.size() && !holds;) {
            const std::size_t end = std::min(environment.find('\0', start), environment.size());
            holds = environment.compare(start, end - start, variable) == 0;
            start = end + 1;
        }
        if (!holds) continue;
        std::string command = read_file(entry.path() / "cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        found.push_back({static_cast<pid_t>(std::stol(name)), command});
    }
    return found;
}

std::string listed(const std::vector<Process>& processes) {
    std::string text;
    for (const Process& process : processes) text += std::to_string(process.pid) + " " + process.command + "\n";
    return text;
}

// Whether the page is drawn in `window`: its overview in the middle, or its toolbar along the top (the
// overview's box is in the toolbar's colour). By then WebKit has started all it starts.
bool window_shows_page(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    return pixel_colour(display, window, attributes.width / 2, attributes.height / 2) == kToolbarColour ||
           pixel_colour(display, window, attributes.width / 2, 2) == kToolbarColour;
}

bool any_bus_daemon(const std::vector<Process>& processes) {
    return std::any_of(processes.begin(), processes.end(),
                       [](const Process& process) { return process.command.find("dbus-daemon") != std::string::npos; });
}

TEST(SessionBusWindow, NothingTheProgramStartedOutlivesIt) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "run this test under xvfb-run";
    XSetErrorHandler(ignore_x_error);
    std::string pattern = (fs::temp_directory_path() / "tallomir-window-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    const std::string marker = "APPDATA=" + root.string();

    enum class End { TerminationSignal, LauncherGone };
    for (const End end : {End::TerminationSignal, End::LauncherGone}) {
        SCOPED_TRACE(end == End::TerminationSignal ? "SIGTERM to the program" : "the launcher goes");
        std::optional<ProgramLauncher> program(std::in_place, TALLOMIR_GUI_PROGRAM, root);
        program->start();
        std::optional<Window> window;
        ASSERT_TRUE(eventually([&] {
            window = find_window(display, DefaultRootWindow(display), "tallomir");
            return window && window_shows_page(display, *window);
        }, 120s)) << "the page was not drawn\n" << program->output();
        // The program's session bus is there, and started from it.
        ASSERT_TRUE(eventually([&] { return any_bus_daemon(processes_with(marker)); }, 60s))
            << "no session bus with the program's settings folder:\n" << listed(processes_with(marker));

        if (end == End::TerminationSignal) {
            program->send_signal(SIGTERM);
            EXPECT_EQ(program->wait_for_exit(30s), 0) << program->output();
        }
        program.reset();
        std::vector<Process> left;
        EXPECT_TRUE(eventually([&] {
            left = processes_with(marker);
            return left.empty();
        }, 10s)) << "left running:\n" << listed(left);
        // A failed round must not leave them to the next one or to the machine.
        for (const Process& process : left) ::kill(process.pid, SIGKILL);
    }
    XCloseDisplay(display);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
