#pragma once
// Everything the shell is built from: the program's identity, its windows, the page's security policy,
// the window permissions and the embedded page. Fixed at build time.

#include "shell/embedded_assets.h"

#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace tallomir::shell {

struct PackageInfo {
    std::string name;
    std::string version;
    std::string authors;
    std::string description;
    std::string code_package_name;
};

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
    PackageInfo package;
    std::string frontend_folder;
    std::vector<std::string> icon_files;
};

struct Size {
    double width = 0;
    double height = 0;
};

struct WindowConfig {
    std::string label;
    std::string page;  // path of the page inside the embedded files
    std::string title;
    Size size;
    std::optional<Size> min_size;
    std::optional<Size> max_size;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focused = true;
    bool focusable = true;
    bool skip_taskbar = false;
    bool shadow = true;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    std::span<const unsigned char> icon_png;  // the window icon, a PNG
};

struct SecurityConfig {
    std::string content_security_policy;  // sent as a response header with every embedded file
};

// Which windows may use which of the shell's built-in modules. This shell exposes none of them to the page
// beyond event listening, so the list records intent; the page's own commands need no entry.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    bool local_only = true;
    std::vector<std::string> permissions;
};

struct AppContext {
    Identity identity;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    std::vector<Capability> capabilities;
    EmbeddedAssets assets;
    // Events whose newer payload makes an undelivered older one useless (it carries the whole state).
    std::set<std::string> latest_only_events;
    std::string scheme = "tallomir";  // the page's origin is <scheme>://localhost
};

}  // namespace tallomir::shell
