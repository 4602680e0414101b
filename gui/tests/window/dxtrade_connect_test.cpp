// The program itself connects to the fake DXtrade back end the way a trader does it: config.toml names the
// back end and holds the login, which start-up moves into the Secret Service; the key `c`, typed on the
// test's X server, connects. The fake records the login and the stream; a screenshot of the connected
// window is written to the build folder for a person to look at.
//
// Runs only inside the private D-Bus session and keyring of run_with_secret_service.sh (the program stores
// the login there), under xvfb-run; ctest registers it that way as tallomir_gui_window_dxtrade.
//
// A second test makes the same connection with the program's own parts inside the test process, where the
// page's document can be asked what the window shows: the fake's position and order, on screen.

#include "config/credentials.h"
#include "eventually.h"
#include "fake_dxtrade.h"
#include "fake_stream.h"
#include "program_launcher.h"
#include "window_test_support.h"

#include <nlohmann/json.hpp>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <iostream>
// After gtest: Xlib defines macros (None, Bool...) that gtest's own names would collide with.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x11_support.h"
#include <X11/extensions/XTest.h>
#include <gio/gio.h>
#include <X11/keysym.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace window_test;
using tallomir::test::eventually;


// Types `keysym` into `window` as the keyboard would: pointer over the window, window focused, key down
// and up through the XTEST extension (real input events, not synthetic ones the toolkit might ignore).
void type_key(Display* display, Window window, KeySym keysym) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), attributes.width / 2, attributes.height / 2,
                          &x, &y, &child);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    const KeyCode code = XKeysymToKeycode(display, keysym);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
}

// Writes what `window` shows to a PNG file; false when it could not.
bool save_screenshot(Display* display, Window window, const fs::path& file) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, attributes.width, attributes.height);
    guchar* pixels = gdk_pixbuf_get_pixels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture);
    // Each channel's mask, shifted down to its lowest bit (24-bit TrueColor on the test's X server).
    const auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask != 0 && !(mask & 1UL)) {
            mask >>= 1;
            ++shift;
        }
        return static_cast<guchar>(((pixel >> shift) & mask) * 255 / (mask ? mask : 1));
    };
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            guchar* out = pixels + y * stride + x * 3;
            out[0] = channel(pixel, image->red_mask);
            out[1] = channel(pixel, image->green_mask);
            out[2] = channel(pixel, image->blue_mask);
        }
    }
    XDestroyImage(image);
    const bool saved = gdk_pixbuf_save(picture, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(picture);
    return saved;
}

class DxTradeConnectTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("TALLOMIR_PRIVATE_KEYRING"))
            GTEST_SKIP() << "needs the private keyring of run_with_secret_service.sh; the user's is left alone";
        previous_error_handler_ = XSetErrorHandler(ignore_x_error);
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr) << "run this test under xvfb-run";
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        ASSERT_TRUE(XTestQueryExtension(display_, &event_base, &error_base, &major, &minor));

        std::string pattern = (fs::temp_directory_path() / "tallomir-window-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        program_.reset();
        if (display_ != nullptr) XCloseDisplay(display_);
        if (previous_error_handler_ != nullptr) XSetErrorHandler(previous_error_handler_);
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }

    fs::path config_file() const { return root_ / "tallomir" / "config.toml"; }

    void write_config(const std::string& text) {
        fs::create_directories(config_file().parent_path());
        std::ofstream(config_file()) << text;
    }

    void start() {
        program_.emplace(TALLOMIR_GUI_PROGRAM, root_);
        program_->start();
    }

    bool running() { return program_ && program_->running(); }

    // Types `key` into `window` again every few seconds until `done` holds (true) or the program ends or
    // `bound` has passed (false): a first key may only close the overview shown at start, or come before
    // the page listens.
    bool keep_typing(Window window, KeySym key, const std::function<bool()>& done, std::chrono::seconds bound,
                     std::chrono::seconds each = 2s) {
        const bool held = eventually([&] {
            if (!running()) return true;
            type_key(display_, window, key);
            return eventually(done, each);
        }, bound);
        return held && running();
    }

    // The program's window, once it shows; nothing when the program ended first or 30 s passed.
    std::optional<Window> wait_for_window() {
        std::optional<Window> window;
        eventually([&] {
            window = find_window(display_, DefaultRootWindow(display_), "tallomir");
            return window.has_value() || !running();
        }, 30s);
        return window;
    }

    std::optional<int> wait_for_exit(std::chrono::seconds bound) { return program_->wait_for_exit(bound); }

    void close_window(Window window) {
        XEvent close{};
        close.xclient.type = ClientMessage;
        close.xclient.window = window;
        close.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        close.xclient.format = 32;
        close.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        close.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &close);
        XFlush(display_);
    }

    std::string program_output() const { return program_ ? program_->output() : ""; }

    // The page is drawn and no overlay covers it: a spot in the toolbar's margin has the toolbar's colour
    // (before the page is drawn the view is light).
    bool toolbar_uncovered(Window window) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, window, &attributes)) return false;
        return pixel_colour(display_, window, attributes.width / 2, 2) == kToolbarColour;
    }

    XErrorHandler previous_error_handler_ = nullptr;
    Display* display_ = nullptr;
    fs::path root_;
    std::optional<ProgramLauncher> program_;
};

TEST_F(DxTradeConnectTest, KeyCConnectsWithTheLoginFromTheKeyringAndTheWindowShowsTheAccount) {
    tallomir::fake::FakeDxTradeOptions options;
    options.tls = false;  // the program trusts public certificate authorities only
    tallomir::fake::FakeDxTrade fake(options);
    tallomir::fake::FakeStream stream(fake, tallomir::fake::FakeAccountBook::sample(options.accounts));
    stream.set_quote_period(1s);

    write_config("[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" + fake.base_url() +
                 "\"\nusername = \"trader\"\npassword = \"secret\"\n");
    start();

    const std::optional<Window> window = wait_for_window();
    ASSERT_TRUE(window.has_value()) << "no window titled tallomir\n" << program_output();

    // Once the window is there, the login moves into the keyring and leaves the rest of the file.
    std::string config;
    EXPECT_TRUE(eventually([&] {
        config = read_file(config_file());
        return config.find("password") == std::string::npos;
    }, 30s)) << config;
    EXPECT_EQ(config.find("secret"), std::string::npos) << config;
    EXPECT_NE(config.find(fake.base_url()), std::string::npos) << config;

    // A key while a connect is on its way starts no second one.
    const auto logins = [&] { return fake.requests_to("/api/auth/login"); };
    ASSERT_TRUE(keep_typing(*window, XK_c, [&] { return !logins().empty(); }, 90s))
        << "no login after typing c\n" << program_output();
    ASSERT_EQ(logins().size(), 1u);
    const std::string login_body = logins().front().body;
    EXPECT_NE(login_body.find("\"trader\""), std::string::npos) << login_body;
    EXPECT_NE(login_body.find("\"secret\""), std::string::npos) << login_body;

    ASSERT_TRUE(stream.wait_for_connections(1, 30s)) << program_output();
    // Once connected, the program asks for the order history.
    const auto history_requests = [&] { return fake.requests_to("/api/orders/historyToOrders").size(); };
    ASSERT_TRUE(eventually([&] { return history_requests() >= 1; }, 30s)) << program_output();
    // The page knows it is connected when its refresh key `r` asks for the history again. The first key
    // may only close the overview shown at start, which would cover the tables in the screenshot.
    ASSERT_TRUE(keep_typing(*window, XK_r, [&] { return history_requests() >= 2; }, 30s))
        << "no refresh after typing r\n" << program_output();
    std::this_thread::sleep_for(1500ms);  // time for the page to draw the account and a few quotes
    ASSERT_TRUE(running()) << program_output();
    EXPECT_FALSE(stream.log(0).ended);
    EXPECT_EQ(stream.connection_count(), 1u);
    EXPECT_EQ(logins().size(), 1u);

    const fs::path screenshot = fs::path(TALLOMIR_WINDOW_SCREENSHOT_DIR) / "dxtrade-connected.png";
    EXPECT_TRUE(save_screenshot(display_, *window, screenshot)) << screenshot;

    // Closing the window ends the program.
    close_window(*window);
    EXPECT_EQ(wait_for_exit(30s), 0) << program_output();
    // The program's diagnostics on stderr (its order logger announces its end) hold no error.
    const std::string errors = program_->standard_error();
    for (const char* word : {"error", "Error", "failed", "panicked"}) {
        EXPECT_EQ(errors.find(word), std::string::npos) << errors;
    }
}

// Waits for the start-up overview to close, types `c` into the page, waits for both tables to fill and for
// a painted frame, then reports each row's cells and whether the row is on screen: inside the window and
// the topmost thing at its own place (no overlay or other element over it).
const std::string kTablesProbe = std::string(tallomir::test::kConnectFromThePage) + R"JS(
  const rows = (id) => [...document.querySelectorAll('#' + id + ' tr')];
  await until('the fake\'s position and order', () => rows('positions-body').length && rows('orders-body').length, 30000);
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const report = (row) => {
    const box = row.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + 10, box.top + box.height / 2);
    const inside = box.height > 0 && box.top >= 0 && box.bottom <= innerHeight && box.right <= innerWidth + 1;
    return { cells: [...row.cells].map((c) => c.textContent), onScreen: inside && !!hit && row.contains(hit) };
  };
  return { positions: rows('positions-body').map(report), orders: rows('orders-body').map(report) };
)JS";

TEST(DxTradeWindowPage, TheFakesPositionAndOrderAreOnScreen) {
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

    std::optional<nlohmann::json> shown;
    const auto run = tallomir::test::run_driven(config, store, 90, [&](const tallomir::shell::AppHandle& app) {
        shown = tallomir::test::ask_page(app, kTablesProbe);
    });

    ASSERT_TRUE(run.in_time) << "the page never finished its look";
    ASSERT_TRUE(shown.has_value()) << run.failure;
    // The sample book's position (100 AAPL) and its working order (SELL 50 MSFT LIMIT 420.50).
    const auto& positions = (*shown)["positions"];
    ASSERT_EQ(positions.size(), 1u) << shown->dump();
    const auto& position = positions[0]["cells"];
    EXPECT_NE(position[0].get<std::string>().find("AAPL"), std::string::npos) << shown->dump();
    EXPECT_EQ(position[1], "100.0") << shown->dump();
    EXPECT_EQ(position[4], "Close") << shown->dump();
    EXPECT_EQ(positions[0]["onScreen"], true) << shown->dump();

    const auto& orders = (*shown)["orders"];
    ASSERT_EQ(orders.size(), 1u) << shown->dump();
    const auto& order = orders[0]["cells"];
    EXPECT_EQ(order[0], "MSFT") << shown->dump();
    EXPECT_EQ(order[1], "SELL") << shown->dump();
    EXPECT_EQ(order[3], "50.0") << shown->dump();
    EXPECT_EQ(order[4], "420.50") << shown->dump();
    EXPECT_EQ(order[7], "WORKING") << shown->dump();
    EXPECT_EQ(order[9], "Cancel") << shown->dump();
    EXPECT_EQ(orders[0]["onScreen"], true) << shown->dump();
}

// A keyring that has no default collection yet and cannot show its prompt (the session bus starts the
// prompter without a display), so it refuses: the window comes, and a theme change is written with the
// login kept in the file.
TEST_F(DxTradeConnectTest, AKeyringPromptNeverHoldsUpTheWindowOrAThemeChange) {
    if (!std::getenv("TALLOMIR_KEYRING_PROMPTS")) GTEST_SKIP() << "needs a keyring that prompts";
    const std::string text = "[broker]\nbase_url = \"http://127.0.0.1:9\"\nusername = \"trader\"\npassword = \"secret\"\n";
    write_config(text);
    start();

    const std::optional<Window> window = wait_for_window();
    ASSERT_TRUE(window.has_value()) << "no window titled tallomir\n" << program_output();

    // `t` picks the next theme.
    std::string config;
    const bool themed = keep_typing(*window, XK_t, [&] {
        config = read_file(config_file());
        return config.find("theme") != std::string::npos;
    }, 90s);
    ASSERT_TRUE(themed) << "no theme written after typing t\n" << config << program_output();
    EXPECT_NE(config.find("password = \"secret\""), std::string::npos) << config;

    close_window(*window);
    EXPECT_EQ(wait_for_exit(30s), 0) << program_output();
}

}  // namespace

namespace {

// The keyring's prompter is started by the session bus, in the bus's environment: it shows on the test's X
// server only once the bus has been given the display.
void let_prompts_show_on_this_display() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(bus, nullptr) << (error ? error->message : "no session bus");
    GVariantBuilder environment;
    g_variant_builder_init(&environment, G_VARIANT_TYPE("a{ss}"));
    for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
        if (const char* value = std::getenv(name)) g_variant_builder_add(&environment, "{ss}", name, value);
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "UpdateActivationEnvironment",
        g_variant_new("(a{ss})", &environment), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    g_object_unref(bus);
    ASSERT_NE(reply, nullptr) << (error ? error->message : "no reply");
    g_variant_unref(reply);
}

// The prompter's window, found by its class: its title is the prompt's question.
std::optional<Window> prompt_window(Display* display) {
    std::optional<Window> found;
    std::function<void(Window)> search = [&](Window parent) {
        Window root = 0, parent_of = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, parent, &root, &parent_of, &children, &count)) return;
        for (unsigned int i = 0; i < count && !found; ++i) {
            XClassHint hint{};
            XWindowAttributes attributes;
            if (XGetClassHint(display, children[i], &hint)) {
                const bool prompter = hint.res_name != nullptr && std::string(hint.res_name) == "gcr-prompter";
                if (prompter && XGetWindowAttributes(display, children[i], &attributes) &&
                    attributes.map_state == IsViewable) {
                    found = children[i];
                }
                if (hint.res_name) XFree(hint.res_name);
                if (hint.res_class) XFree(hint.res_class);
            }
            if (!found) search(children[i]);
        }
        if (children != nullptr) XFree(children);
    };
    search(DefaultRootWindow(display));
    return found;
}

// How long a prompt stays up before the test cancels it, as a person who reads it first would:
// TALLOMIR_PROMPT_WAIT_MS, else 4 s.
std::chrono::milliseconds prompt_wait() {
    const char* text = std::getenv("TALLOMIR_PROMPT_WAIT_MS");
    return std::chrono::milliseconds(text != nullptr ? std::strtoul(text, nullptr, 10) : 4000);
}

}  // namespace

namespace {

// The keyring has no default collection, so storing the login shows the prompt to create one, on the test's
// display. The prompt is cancelled after a while; `c` then connects with the login of the file; a settings
// save waits on a second prompt, cancelled after a while too; the page goes on answering, the login stays in
// the file (readable by its owner alone) and the program ends cleanly.
TEST_F(DxTradeConnectTest, TheWindowWorksThroughCancelledKeyringPromptsAndTheFilesLoginConnects) {
    if (!std::getenv("TALLOMIR_KEYRING_PROMPTS")) GTEST_SKIP() << "needs a keyring that prompts";
    let_prompts_show_on_this_display();
    if (HasFatalFailure()) return;
    tallomir::fake::FakeDxTradeOptions options;
    options.tls = false;
    tallomir::fake::FakeDxTrade fake(options);
    tallomir::fake::FakeStream stream(fake, tallomir::fake::FakeAccountBook::sample(options.accounts));

    const std::string text = "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"" + fake.base_url() +
                             "\"\nusername = \"trader\"\npassword = \"secret\"\n";
    write_config(text);
    fs::permissions(config_file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                       fs::perms::others_read);
    start();
    const std::optional<Window> window = wait_for_window();
    ASSERT_TRUE(window.has_value()) << "no window titled tallomir\n" << program_output();
    ASSERT_TRUE(eventually([&] { return prompt_window(display_).has_value() || !running(); }, 60s) && running())
        << "no keyring prompt\n" << program_output();
    const auto first_prompt_seen = std::chrono::steady_clock::now();
    EXPECT_EQ(fs::status(config_file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The prompter takes the keyboard while it is up: keys reach the window once it is gone.
    const auto cancel = [&](const char* which) {
        const bool gone = eventually([&] {
            if (auto shown = prompt_window(display_)) type_key(display_, *shown, XK_Escape);
            return eventually([&] { return !prompt_window(display_).has_value(); }, 2s);
        }, 30s);
        ASSERT_TRUE(gone) << which << " prompt stayed";
    };
    std::this_thread::sleep_until(first_prompt_seen + prompt_wait());
    cancel("the first");
    if (HasFatalFailure()) return;

    // The keyring holds no login now: `c` connects with the one in the file.
    const auto logins = [&] { return fake.requests_to("/api/auth/login"); };
    ASSERT_TRUE(keep_typing(*window, XK_c, [&] { return !logins().empty(); }, 90s))
        << "no login after the prompt was cancelled\n" << program_output();
    EXPECT_NE(logins().front().body.find("\"secret\""), std::string::npos);
    ASSERT_TRUE(stream.wait_for_connections(1, 30s)) << program_output();

    // Escape opens the settings dialog, Return saves it as it stands: the save asks the keyring again and
    // waits on its prompt. A Return typed before the dialog is there does nothing. While the page's start-up
    // overview is up, any key only closes it; it opens once the page has its settings, which on a loaded
    // machine (the page loads slowly) may be after `c` has connected. So Escape waits for the toolbar to show
    // uncovered: the overview closed (by itself, at the latest) and stays so.
    ASSERT_TRUE(eventually([&] { return toolbar_uncovered(*window) || !running(); }, 30s) && running())
        << "the start-up overview stayed\n" << program_output();
    type_key(display_, *window, XK_Escape);
    const auto prompted = [&] { return prompt_window(display_).has_value(); };
    ASSERT_TRUE(keep_typing(*window, XK_Return, prompted, 60s, 5s))
        << "no prompt after saving the settings\n" << program_output();
    std::this_thread::sleep_for(prompt_wait());
    cancel("the second");
    if (HasFatalFailure()) return;

    // The page goes on: Escape closes the dialog, `r` asks for the order history again.
    const auto history_requests = [&] { return fake.requests_to("/api/orders/historyToOrders").size(); };
    const std::size_t history_before = history_requests();
    type_key(display_, *window, XK_Escape);
    ASSERT_TRUE(keep_typing(*window, XK_r, [&] { return history_requests() > history_before; }, 60s))
        << "no refresh after the prompts\n" << program_output();

    // Nothing took the login from the file, and nobody else may read it there.
    EXPECT_EQ(read_file(config_file()), text);
    EXPECT_EQ(fs::status(config_file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    close_window(*window);
    EXPECT_EQ(wait_for_exit(30s), 0) << program_output();
}

}  // namespace
