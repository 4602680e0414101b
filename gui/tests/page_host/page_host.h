#pragma once
// Test-only second transport of the shell: the embedded page over HTTP on 127.0.0.1, with the page API
// (invoke, listen) carried over a WebSocket, so a browser driven by Playwright can run the real page against
// the real native side. Never built into the program; listens on loopback only.
//
//   GET  /, /index.html, /main.js, ...  the embedded files, with the content security policy header;
//                                        index.html gets the bridge script as the first script of <head>
//   GET  /__tallomir_bridge.js           the page API over the WebSocket (websocket_transport.js), whose
//                                        events go as the window delivers them
//   GET  /__tallomir_ws                  the WebSocket: each connection is a window labelled "main"
//   POST /__tallomir_test/emit           {"event": name, "payload": value}: emits as the native side would

#include "shell/app_context.h"
#include "shell/app_core.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tallomir::test {

class PageHost {
public:
    // Starts serving `context`'s page on 127.0.0.1:`port` (0: any free port) for `core`.
    PageHost(shell::AppContext context, std::shared_ptr<shell::AppCore> core, std::uint16_t port = 0);
    ~PageHost();
    PageHost(const PageHost&) = delete;
    PageHost& operator=(const PageHost&) = delete;

    std::uint16_t port() const;
    std::string url() const;  // "http://127.0.0.1:<port>/"

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The script served as /__tallomir_bridge.js.
const char* websocket_page_api_script();

}  // namespace tallomir::test
