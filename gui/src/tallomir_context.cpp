/*
 * Fills the shell's AppContext for this program: identity, one main window, the security policy,
 * one capability for that window, and the embedded page files.
 */
#include "tallomir_context.h"

#include "embedded_files.h"

namespace tallomir {

namespace {

// The icon is kept decompressed for the program's life: the window reads it when it opens.
std::span<const unsigned char> window_icon_png() {
    // Built once, on the first call, and C++ makes that initialisation thread-safe. The string is
    // static, so the returned span stays valid for the program's life; a missing icon gives an
    // empty span.
    static const std::string png = [] {
        shell::EmbeddedAssets icons(embedded_icon_files());
        auto icon = icons.get("/32x32.png");
        return icon ? icon->bytes : std::string();
    }();
    return {reinterpret_cast<const unsigned char*>(png.data()), png.size()};
}

}  // namespace

shell::AppContext build_app_context() {
    shell::AppContext context;

    context.identity.product_name = "tallomir";
    context.identity.version = "0.1.0";
    context.identity.identifier = "com.orvanta.tallomir";
    context.identity.package = {"tallomir", "0.1.0", "", "", "tallomir-gui"};
    context.identity.frontend_folder = "frontend";
    context.identity.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/256x256.png", "icons/icon.ico"};

    shell::WindowConfig main;
    main.label = kMainWindowLabel;
    main.page = "index.html";
    main.title = "tallomir";
    main.size = {1100.0, 680.0};
    main.min_size = shell::Size{900.0, 500.0};
    main.icon_png = window_icon_png();
    // push_back copies the window config, and the copied icon span still points at the static
    // bytes.
    context.windows.push_back(main);

    context.security.content_security_policy = kContentSecurityPolicy;

    context.capabilities.push_back(shell::Capability{
        "default",
        {kMainWindowLabel},
        true,
        {"path:default", "event:default", "window:default", "webview:default", "app:default", "image:default",
         "resources:default", "menu:default", "tray:default"},
    });

    context.assets = shell::EmbeddedAssets(embedded_page_files());
    context.latest_only_events = {"state-update"};
    context.scheme = "tallomir";
    return context;
}

}  // namespace tallomir
