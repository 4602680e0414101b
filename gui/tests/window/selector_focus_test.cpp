// A selector chosen with the real mouse in the real window gives the focus back: the next letter is a hotkey
// and never a type-ahead choice. Both accounts of the fake start with "d", the Disconnect key, so a letter
// that stayed with the account selector would switch accounts instead of disconnecting.
//
// The program's own parts run inside the test process (as in the page test of dxtrade_connect_test.cpp),
// so the page can be asked where the selector is; the clicks and the key go through the X server's XTEST
// extension, as a person's would, and the selector's list is the toolkit's own popup menu.

#include "config/credentials.h"
#include "eventually.h"
#include "fake_dxtrade.h"
#include "fake_stream.h"
#include "window_test_support.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool...) that gtest's own names would collide with.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tallomir::test::ask_page;
using tallomir::test::eventually;

// The viewable override-redirect windows: the toolkit's popup menus among them.
std::set<Window> popups(Display* display) {
    std::set<Window> found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            attributes.override_redirect) {
            found.insert(children[i]);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

// A press held as long as a person holds it.
void click_at(Display* display, int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(50ms);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(100ms);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}

const std::string kConnectAndFindTheSelector = std::string(tallomir::test::kConnectFromThePage) + R"JS(
  const select = document.getElementById('account-select');
  await until('both accounts', () => !select.classList.contains('hidden') && select.options.length === 2, 30000);
  const box = select.getBoundingClientRect();
  return { x: box.left + box.width / 2, y: box.top + box.height / 2, value: select.value,
           options: [...select.options].map((o) => o.value) };
)JS";

const char* kSelectorState = R"JS(
  const select = document.getElementById('account-select');
  return { value: select.value, focused: document.activeElement === select,
           disconnected: document.getElementById('status-dot').className === 'disconnected' };
)JS";

TEST(SelectorFocusWindow, ALetterAfterAMouseChoiceIsAHotkeyNotAnAccountSwitch) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "run this test under xvfb-run";
    tallomir::fake::FakeDxTradeOptions options;
    options.tls = false;
    tallomir::fake::FakeDxTrade fake(options);
    tallomir::fake::FakeStream stream(fake, tallomir::fake::FakeAccountBook::sample(options.accounts));

    // A private settings folder for the order log; the login in a store of the test's own.
    const tallomir::test::PrivateSettingsFolder settings;
    auto store = std::make_shared<tallomir::InMemorySecretStore>();
    tallomir::save_credentials(*store, "trader", "secret");
    tallomir::Config config;
    config.broker.base_url = fake.base_url();

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);

    json before, after;
    std::size_t switches_at_connect = 0, switches_after_click = 0;
    const auto choose_then_type = [&](const tallomir::shell::AppHandle& app) {
        before = ask_page(app, kConnectAndFindTheSelector);
        const tallomir::test::WindowPlace place = tallomir::test::window_place(app);
        const auto switched = [&] { return fake.requests_to("/api/accounts/switch").size(); };
        switches_at_connect = switched();  // connect itself may pick the paper account
        // The account list opens as a popup menu of two items: click the one not chosen. A busy
        // machine may map the menu before it has its final place, and the toolkit ignores a
        // release that comes too soon after the menu opened: wait until it stands still, and
        // start over when a choice did not take.
        const bool first_chosen = before["value"] == before["options"][0];
        for (int attempt = 0; attempt < 3 && switched() == switches_at_connect; ++attempt) {
            const std::set<Window> earlier = popups(display);
            click_at(display, place.x + before["x"].get<int>(), place.y + before["y"].get<int>());
            std::optional<Window> menu;
            XWindowAttributes box{}, last{};
            int still = 0;
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (still < 4 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(100ms);
                menu.reset();
                for (Window w : popups(display)) {
                    if (!earlier.count(w) && XGetWindowAttributes(display, w, &box) && box.height >= 30) menu = w;
                }
                const bool same = menu && box.x == last.x && box.y == last.y &&
                                  box.width == last.width && box.height == last.height;
                still = same ? still + 1 : 0;
                last = box;
            }
            if (!menu) continue;
            const int item_x = box.x + box.width / 2;
            const int item_y = box.y + box.height * (first_chosen ? 3 : 1) / 4;
            XTestFakeMotionEvent(display, -1, item_x, item_y, CurrentTime);
            XFlush(display);
            std::this_thread::sleep_for(300ms);
            click_at(display, item_x, item_y);
            eventually([&] { return switched() > switches_at_connect || popups(display) == earlier; }, 10s);
            eventually([&] { return switched() > switches_at_connect; }, 5s);
        }
        if (switched() == switches_at_connect) {
            throw std::runtime_error("choosing the other account switched nothing");
        }
        switches_after_click = switched();

        // The letter goes to the window the mouse left, as a person types it.
        XSetInputFocus(display, place.toplevel, RevertToParent, CurrentTime);
        const KeyCode d = XKeysymToKeycode(display, XK_d);
        XTestFakeKeyEvent(display, d, True, CurrentTime);
        XFlush(display);
        std::this_thread::sleep_for(80ms);
        XTestFakeKeyEvent(display, d, False, CurrentTime);
        XFlush(display);
        eventually([&] { return ask_page(app, kSelectorState)["disconnected"] == true; }, 20s);
        after = ask_page(app, kSelectorState);
    };
    const auto run = tallomir::test::run_driven(config, store, 120, choose_then_type);
    XCloseDisplay(display);

    ASSERT_TRUE(run.in_time) << "the test never finished";
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(switches_after_click, switches_at_connect + 1);
    EXPECT_EQ(fake.requests_to("/api/accounts/switch").size(), switches_at_connect + 1) << "the letter switched accounts";
    EXPECT_EQ(after["disconnected"], true) << "the letter did not reach the hotkeys: " << after.dump();
    EXPECT_NE(after["value"], before["value"]) << after.dump();
    EXPECT_EQ(after["focused"], false) << after.dump();
}

}  // namespace
