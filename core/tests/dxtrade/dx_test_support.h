#pragma once
// Shared set-up of the DXtrade tests: a fake back end and a client session on it.

#include "dxtrade/client.h"
#include "dxtrade/http_agent.h"
#include "fake_dxtrade.h"

#include <memory>
#include <string>

namespace tallomir::testing {

inline fake::FakeDxTradeOptions plain_options() {
    fake::FakeDxTradeOptions options;
    options.tls = false;
    return options;
}

inline HttpAgentSettings fast_settings(const fake::FakeDxTrade& fake) {
    HttpAgentSettings settings;
    // Only a guard: no test here waits for a connect to time out, and a sanitizer build on a busy machine
    // can take seconds over the TLS handshake with the fake.
    settings.connect_timeout = std::chrono::milliseconds(30000);
    settings.request_timeout = std::chrono::milliseconds(5000);
    if (!fake.ca_pem().empty()) settings.trusted_ca_pem = fake.ca_pem();
    return settings;
}

// A client as login leaves it: the fake's session cookie in the jar, the page's CSRF token. An order's
// pre-check is the first request on a new connection; bound by its real second, a sanitizer build on a busy
// machine can spend it on the TLS handshake, and the pre-check's own answer is never seen.
inline std::shared_ptr<DxTradeClient> logged_in_client(fake::FakeDxTrade& fake,
                                                       std::optional<std::string> account = "default:1001",
                                                       std::string tracking_id = "5a1f2c3d-0000-4000-8000-00000000abcd") {
    auto [name, value] = fake.new_session();
    CookieJar jar{{name, value}};
    DxTimings timings;
    timings.precheck = std::chrono::milliseconds(30000);
    return std::make_shared<DxTradeClient>(fake.base_url(), fake.options().csrf_token, std::move(tracking_id),
                                           HttpAgent(fast_settings(fake)), std::move(jar), std::move(account), timings);
}

// The same with the agent settings and the order timings a test chooses.
inline std::shared_ptr<DxTradeClient> client_with(fake::FakeDxTrade& fake, HttpAgentSettings settings, DxTimings timings = {}) {
    auto [name, value] = fake.new_session();
    CookieJar jar{{name, value}};
    return std::make_shared<DxTradeClient>(fake.base_url(), fake.options().csrf_token,
                                           "5a1f2c3d-0000-4000-8000-00000000abcd", HttpAgent(std::move(settings)),
                                           std::move(jar), "default:1001", timings);
}

}  // namespace tallomir::testing
