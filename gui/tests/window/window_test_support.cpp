/*
 * Gives the window tests what they share: a global environment and crash handler set up before any
 * test, page assets compressed in memory, a throwaway APPDATA folder, a GTK loop run under a
 * deadline, and ways to run JavaScript in the page. GTK and WebKit work is posted to the main
 * thread; ask_page and window_place then block their calling thread until the loop has done it.
 * run_driven ties these together: the page's first get_state starts a driver thread, whose end
 * closes the window and so ends the loop.
 */
#include "window_test_support.h"

#include "app.h"
#include "dispatch.h"
#include "gui_state.h"
#include "shell/main_thread.h"
#include "shell/process_environment.h"
#include "tallomir_context.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>

#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>

namespace tallomir::test {

namespace {
// The X server of a test has no accessibility bus; GTK and WebKit would go looking for one. Otherwise the
// windows here start as the program's do, in the environment it sets for GTK and WebKit.
class NoAccessibilityBus : public ::testing::Environment {
public:
    // NO_AT_BRIDGE is set before the program's own environment setup runs.
    void SetUp() override {
        ::setenv("NO_AT_BRIDGE", "1", 1);
        shell::prepare_process_environment();
    }
};
// Registering at static initialisation makes gtest run this SetUp before any test.
[[maybe_unused]] ::testing::Environment* const no_accessibility_bus =
    ::testing::AddGlobalTestEnvironment(new NoAccessibilityBus);

// A crash in GTK or WebKit code leaves only "Segmentation fault" in a CI log: print the stack first.
void print_stack_and_die(int signal) {
    // At most 64 frames are kept.
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    static const char header[] = "\n*** fatal signal in the window tests; stack:\n";
    // write and backtrace_symbols_fd print without allocating, which a signal handler needs; the
    // size leaves out the terminating NUL.
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, header, sizeof header - 1);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    // Restoring the default handler and raising again ends the process with the same signal, as if
    // it had not been caught.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}
[[maybe_unused]] const bool stack_on_crash = [] {
    std::signal(SIGSEGV, print_stack_and_die);
    std::signal(SIGABRT, print_stack_and_die);
    std::signal(SIGBUS, print_stack_and_die);
    return true;
}();
}  // namespace

// Each file is compressed with Brotli at quality 5 in text mode; a file that cannot be compressed
// throws with its path.
TestPage::TestPage(const std::map<std::string, std::string>& files) {
    for (const auto& [path, text] : files) {
        // Room for the worst case Brotli allows, with some to spare.
        std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
        // Passed in as the buffer's size and set by the encoder to the compressed length.
        std::size_t size = out.size();
        if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                   reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data())) {
            throw std::runtime_error("cannot compress " + path);
        }
        out.resize(size);
        blobs_.push_back(std::move(out));
        paths_.push_back(path);
    }
    // Each entry pairs a path with its compressed blob and the uncompressed length, looked up
    // again in files.
    for (std::size_t i = 0; i < blobs_.size(); ++i) {
        entries_.push_back({paths_[i], blobs_[i], files.at(paths_[i]).size()});
    }
}

// mkdtemp fills in the XXXXXX of the pattern's own buffer, giving a new, unique folder.
PrivateSettingsFolder::PrivateSettingsFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tallomir-window-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a settings folder");
    root_ = pattern;
    // Any earlier APPDATA is kept so the destructor can put it back.
    if (const char* previous = std::getenv("APPDATA")) saved_appdata_ = previous;
    ::setenv("APPDATA", root_.c_str(), 1);
}

// Puts APPDATA back, or unsets it if there was none, and removes the folder with everything in it,
// ignoring errors.
PrivateSettingsFolder::~PrivateSettingsFolder() {
    if (saved_appdata_) ::setenv("APPDATA", saved_appdata_->c_str(), 1);
    else ::unsetenv("APPDATA");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

namespace {
// Marks the deadline as passed and stops the loop; the timer fires once.
gboolean deadline_passed(gpointer flag) {
    *static_cast<bool*>(flag) = true;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}
}  // namespace

// Runs the application's loop and returns true when it ended before `seconds` passed, false when
// the deadline stopped it.
bool run_with_deadline(shell::Application& app, int seconds) {
    static bool expired;  // the source may outlive this call when the test ends first
    expired = false;
    const guint source = g_timeout_add_seconds(static_cast<guint>(seconds), deadline_passed, &expired);
    app.run();
    // When the application ended first, its timer is removed so it cannot fire in a later run.
    if (!expired) g_source_remove(source);
    return !expired;
}

// Null when no window has that label or when it is not a web view window.
std::shared_ptr<shell::WebViewWindow> webview_window(const shell::AppHandle& app, const std::string& label) {
    return std::dynamic_pointer_cast<shell::WebViewWindow>(app.core()->window(label));
}

namespace {
// Carries the callback through WebKit's asynchronous call; it is allocated per call and deleted
// when the call finishes.
struct PageCall {
    std::function<void(bool, std::string)> done;
};

void page_call_finished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PageCall> call(static_cast<PageCall*>(data));
    GError* error = nullptr;
    // On failure the callback gets false and the error's message, or "no value" when there is no
    // error.
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value == nullptr) {
        call->done(false, error ? error->message : "no value");
        if (error) g_error_free(error);
        return;
    }
    // The result is turned into JSON; a value with no JSON form comes back as "null".
    char* text = jsc_value_to_json(value, 0);
    call->done(true, text ? text : "null");
    g_free(text);
    g_object_unref(value);
}
}  // namespace

// `body` is the body of an async function, so it may await and must return its answer; -1 marks it
// as NUL-terminated, and it takes no arguments.
void run_in_page(shell::WebViewWindow& window, const std::string& body,
                 std::function<void(bool ok, std::string text)> done) {
    webkit_web_view_call_async_javascript_function(window.web_view(), body.c_str(), -1, nullptr, nullptr, nullptr,
                                                   nullptr, page_call_finished, new PageCall{std::move(done)});
}

// The function is moved to the heap, called once after `ms`, and then deleted.
void after(unsigned ms, std::function<void()> fn) {
    g_timeout_add(ms, [](gpointer data) -> gboolean {
        std::unique_ptr<std::function<void()>> call(static_cast<std::function<void()>*>(data));
        (*call)();
        return G_SOURCE_REMOVE;
    }, new std::function<void()>(std::move(fn)));
}

// Calls `then` as soon as `condition` holds or the bound is spent, whichever comes first; `then`
// runs either way. With a 25 ms bound it checks at 0, 10 and 20 ms, then runs `then` at 25 ms
// after a last 5 ms step.
void once(std::function<bool()> condition, unsigned bound_ms, std::function<void()> then) {
    if (condition() || bound_ms == 0) {
        then();
        return;
    }
    const unsigned step = std::min(bound_ms, 10u);
    after(step, [condition = std::move(condition), bound_ms, step, then = std::move(then)]() mutable {
        once(std::move(condition), bound_ms - step, std::move(then));
    });
}

// Does nothing when the window has no GDK window yet or the capture fails.
void save_screenshot(GtkWidget* window, const std::string& file) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk == nullptr) return;
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
    if (picture == nullptr) return;
    gdk_pixbuf_save(picture, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(picture);
}

nlohmann::json ask_page(const shell::AppHandle& app, const std::string& body) {
    // The promise is shared with the posted work, so it outlives this call if the wait below gives
    // up.
    auto answer = std::make_shared<std::promise<nlohmann::json>>();
    auto result = answer->get_future();
    shell::post_to_main([app, body, answer] {
        auto window = webview_window(app, "main");
        if (!window || window->web_view() == nullptr) {
            answer->set_exception(std::make_exception_ptr(std::runtime_error("the window is gone")));
            return;
        }
        run_in_page(*window, body, [answer](bool ok, std::string text) {
            if (ok) answer->set_value(nlohmann::json::parse(text));
            else answer->set_exception(std::make_exception_ptr(std::runtime_error(text)));
        });
    });
    // After 60 s without an answer this throws; a page error or a closed window also arrives here
    // as an exception carrying its text.
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        throw std::runtime_error("the page never answered");
    }
    return result.get();
}

// Gives the web view's origin in screen coordinates and the top-level X window id; when the window
// is gone, the place stays as it was constructed. It waits with no bound.
WindowPlace window_place(const shell::AppHandle& app) {
    auto answer = std::make_shared<std::promise<WindowPlace>>();
    auto result = answer->get_future();
    shell::post_to_main([app, answer] {
        WindowPlace place;
        auto window = webview_window(app, "main");
        if (window && window->web_view() != nullptr) {
            gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window->web_view())), &place.x, &place.y);
            place.toplevel = gdk_x11_window_get_xid(gtk_widget_get_window(window->gtk_window()));
        }
        answer->set_value(place);
    });
    return result.get();
}

// A prefix that tests extend with their own code, so `until` stays in scope for them. It waits up
// to 15 s for the hotkey splash to be hidden, then sends a synthetic keydown of "c" to the
// document.
const char* const kConnectFromThePage = R"JS(
  const until = async (what, ready, ms) => {
    const end = Date.now() + ms;
    for (;;) {
      if (ready()) return;
      if (Date.now() > end) throw new Error('timed out waiting for ' + what);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  await until('the overview to close', () => document.getElementById('hotkey-splash').classList.contains('hidden'), 15000);
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'c', bubbles: true, cancelable: true }));
)JS";

// Runs the program with `config` and `store`; `drive` runs on its own thread once the page has
// first asked for the state. Its exception text becomes `failure`, and `in_time` is false when the
// deadline stopped the loop.
DrivenRun run_driven(const Config& config, std::shared_ptr<SecretStore> store, int deadline_s,
                     const std::function<void(const shell::AppHandle&)>& drive) {
    DrivenRun run;
    std::thread driver;
    shell::AppBuilder builder;
    builder.setup([&](const shell::AppHandle& app) { setup_app(app, config, store); });
    builder.invoke_handler([&](shell::InvokeMessage&& message) {
        // The joinable check starts the driver only once, on the first get_state.
        if (message.command == "get_state" && !driver.joinable()) {
            driver = std::thread([&, app = message.app] {
                try {
                    drive(app);
                } catch (const std::exception& error) {
                    run.failure = error.what();
                }
                // Closing the window, whether or not `drive` threw, is what ends the loop.
                app.close_window("main");
            });
        }
        return dispatch_command(std::move(message));
    });
    shell::Application app = builder.build(build_app_context());
    run.in_time = run_with_deadline(app, deadline_s);
    // The driver is joined before run_driven returns, which its by-reference captures rely on, and
    // before `failure` is read.
    if (driver.joinable()) driver.join();
    // The program's GUI state, if it was made, is shut down after the loop has ended.
    if (auto gui = app.handle().state<GuiState>()) shut_down(*gui);
    return run;
}

}  // namespace tallomir::test
