// The real program, started twice on one settings folder under the test's X server: the second start
// brings the first window to the front and ends; a start on another folder opens a window of its own; when
// the first could not make its socket, the second cannot reach it and still does not run beside it.

#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool...) that gtest's own names would collide with.
#include <X11/Xlib.h>

#include "eventually.h"
#include "program_launcher.h"
#include "x11_support.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace window_test;

// The bound first reads better beside the long conditions below.
template <class Condition>
bool within(std::chrono::milliseconds bound, Condition&& condition) {
    return tallomir::test::eventually(std::forward<Condition>(condition), bound);
}

std::vector<Window> windows_titled(Display* display, Window parent, const std::string& title) {
    std::vector<Window> found;
    Window root = 0, parent_of = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &parent_of, &children, &count)) return found;
    for (unsigned int i = 0; i < count; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(display, children[i], &name) && name != nullptr && title == name &&
            XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) {
            found.push_back(children[i]);
        }
        if (name != nullptr) XFree(name);
        for (Window inner : windows_titled(display, children[i], title)) found.push_back(inner);
    }
    if (children != nullptr) XFree(children);
    return found;
}

// The top-level window (a child of the root) that holds `window`.
Window top_level_of(Display* display, Window window) {
    for (;;) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
        if (children != nullptr) XFree(children);
        if (parent == root || parent == 0) return window;
        window = parent;
    }
}

// The top-level windows on screen in stacking order, bottom first. Windows that are never shown are left
// out: the web process makes its unmapped leader window whenever it gets to start, and a new window goes on
// top of the stack.
std::vector<Window> stacking(Display* display) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> order;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                order.push_back(children[i]);
        }
        XFree(children);
    }
    return order;
}

bool on_top(Display* display, Window window) {
    const std::vector<Window> order = stacking(display);
    return !order.empty() && order.back() == window;
}

class SingleInstanceWindow : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tallomir-window-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr) << "run this test under xvfb-run";
        XSetErrorHandler(ignore_x_error);
    }
    void TearDown() override {
        programs_.clear();
        if (display_ != nullptr) XCloseDisplay(display_);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Starts tallomir-gui on the settings folder `settings`; its output goes to the folder `name`.
    ProgramLauncher& start(const std::string& settings, const std::string& name) {
        auto& program = programs_.emplace_back(std::make_unique<ProgramLauncher>(TALLOMIR_GUI_PROGRAM,
                                                                                  root_ / settings, root_ / name));
        program->start();
        return *program;
    }

    std::vector<Window> program_windows() { return windows_titled(display_, DefaultRootWindow(display_), "tallomir"); }

    fs::path root_;
    Display* display_ = nullptr;
    std::vector<std::unique_ptr<ProgramLauncher>> programs_;
};

TEST_F(SingleInstanceWindow, ASecondStartRaisesTheFirstWindowAndEndsAnotherFolderOpensItsOwn) {
    start("settings", "first");
    ASSERT_TRUE(within(20s, [&] { return program_windows().size() == 1; })) << "no window titled tallomir";
    const Window first = top_level_of(display_, program_windows().front());

    // Another application's window over it, with the focus.
    const int screen = DefaultScreen(display_);
    const Window cover = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1400, 900, 0,
                                             BlackPixel(display_, screen), WhitePixel(display_, screen));
    XMapRaised(display_, cover);
    XSync(display_, False);
    ASSERT_TRUE(within(5s, [&] {
        XSetInputFocus(display_, cover, RevertToParent, CurrentTime);
        XSync(display_, False);
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        return focus == cover && on_top(display_, cover);
    }));

    ProgramLauncher& second = start("settings", "second");
    EXPECT_EQ(second.wait_for_exit(20s), 0);
    EXPECT_EQ(second.standard_output(), "");
    EXPECT_EQ(second.standard_error(), "");

    EXPECT_TRUE(within(10s, [&] {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        return focus != 0 && top_level_of(display_, focus) == first && on_top(display_, first);
    })) << "the first window was not brought to the front";
    EXPECT_EQ(program_windows().size(), 1u);

    start("other settings", "beside");
    EXPECT_TRUE(within(20s, [&] { return program_windows().size() == 2; })) << "no second window for another folder";
    XDestroyWindow(display_, cover);
}

TEST_F(SingleInstanceWindow, ASecondStartThatCannotReachTheFirstEndsWithAnError) {
    const fs::path folder = root_ / "settings" / "tallomir";
    const fs::path socket_path = folder / "tallomir.sock";
    fs::create_directories(socket_path);  // in the socket's place: the first cannot make it
    ProgramLauncher& first = start("settings", "first");
    ASSERT_TRUE(within(20s, [&] { return program_windows().size() == 1; })) << first.output();
    const std::string told = "[instance] cannot create " + socket_path.string() + ": Address already in use\n";
    EXPECT_NE(first.standard_error().find(told), std::string::npos) << first.output();

    ProgramLauncher& second = start("settings", "second");
    EXPECT_EQ(second.wait_for_exit(20s), 1) << second.output();
    EXPECT_EQ(second.standard_error(), "tallomir is already running with the settings folder " + folder.string() + "\n");
    EXPECT_EQ(program_windows().size(), 1u);
    EXPECT_TRUE(first.running());
}

}  // namespace
