#pragma once
// Helpers of the window tests: a page compressed the way the build embeds it, running the GTK loop with a
// deadline, and main-thread calls from test threads.

#include "config/config.h"
#include "config/secret_store.h"
#include "shell/application.h"
#include "shell/embedded_assets.h"
#include "shell/webview_window.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace tallomir::test {

// Page files held compressed, as the program holds its own.
class TestPage {
public:
    explicit TestPage(const std::map<std::string, std::string>& files);
    shell::EmbeddedAssets assets() const { return shell::EmbeddedAssets(entries_); }

private:
    std::vector<std::vector<unsigned char>> blobs_;
    std::vector<std::string> paths_;
    std::vector<shell::EmbeddedFile> entries_;
};

// A private settings folder (APPDATA) for the program's parts run inside a test; the old value comes back
// and the folder goes when it ends.
class PrivateSettingsFolder {
public:
    PrivateSettingsFolder();
    ~PrivateSettingsFolder();
    PrivateSettingsFolder(const PrivateSettingsFolder&) = delete;
    PrivateSettingsFolder& operator=(const PrivateSettingsFolder&) = delete;

private:
    std::filesystem::path root_;
    std::optional<std::string> saved_appdata_;
};

// Runs `app` and ends its loop after `seconds` if the test has not closed the window by then.
// Gives false when the deadline ended it.
bool run_with_deadline(shell::Application& app, int seconds);

// The window `label` as the GTK shell made it.
std::shared_ptr<shell::WebViewWindow> webview_window(const shell::AppHandle& app, const std::string& label);

// Runs `body` in the page (main thread only) and hands its JSON-text result, or the error text, to `done`.
void run_in_page(shell::WebViewWindow& window, const std::string& body,
                 std::function<void(bool ok, std::string text)> done);

// Runs `body` in the page of the window "main" from a test thread and waits for its result (an exception
// carries the page's error).
nlohmann::json ask_page(const shell::AppHandle& app, const std::string& body);

// Where the page's top-left corner is on the screen, and the toplevel's X window; asked from a test thread.
struct WindowPlace {
    int x = 0, y = 0;
    unsigned long toplevel = 0;
};
WindowPlace window_place(const shell::AppHandle& app);

// The start of a page script that connects as the trader does: defines `until(what, ready, ms)`, waits for
// the start-up overview to close and types `c`.
extern const char* const kConnectFromThePage;

// The program's own parts run inside the test process with `config` and `store`, so that a test thread can
// ask the page where things are and act on the real window. `drive` runs on a thread of its own once the
// page first asks for the state; the window closes when it returns or throws.
struct DrivenRun {
    bool in_time = false;  // the window closed before `deadline_s` seconds had passed
    std::string failure;   // what `drive` threw
};
DrivenRun run_driven(const Config& config, std::shared_ptr<SecretStore> store, int deadline_s,
                     const std::function<void(const shell::AppHandle&)>& drive);

// Runs `fn` on the main thread `ms` milliseconds from now.
void after(unsigned ms, std::function<void()> fn);

// Runs `then` on the main thread once `condition` holds there (looked at every 10 ms), or once `bound_ms`
// have passed without it: the test then asserts on what it finds.
void once(std::function<bool()> condition, unsigned bound_ms, std::function<void()> then);

// Writes what the window shows to a PNG file (main thread only).
void save_screenshot(GtkWidget* window, const std::string& file);

}  // namespace tallomir::test
