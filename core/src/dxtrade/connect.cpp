#include "dxtrade/connect.h"

#include "config/credentials.h"
#include "dxtrade/ca_bundle.h"
#include "dxtrade/client.h"
#include "dxtrade/login.h"
#include "dxtrade/stream_reader.h"
#include "dxtrade/stream_sync.h"
#include "error.h"

#include <fmt/format.h>

#include <thread>

namespace tallomir {

void check_switched_to_target(const AppState& snapshot, const std::optional<std::string>& target) {
    if (!target || !snapshot.current_account || snapshot.current_account->id == *target) return;
    // Orders go to the target while the stream shows the back end's current account: the trader would see
    // one account and trade another. That is a failed step of the connect (the account switch, an HTTP
    // request), not a refused login and not a verdict on the account's kind, so allow_live has no say.
    throw CoreError::http(fmt::format(
        "the switch to account {} was refused; the back end's current account is {}, so orders would go to "
        "the wrong account",
        *target, snapshot.current_account->id));
}

void check_live_account_guard(const AppState& snapshot, const std::optional<std::string>& target) {
    if (!snapshot.current_account) throw CoreError::live_account_guard("unknown", std::nullopt);
    const Account& current = *snapshot.current_account;
    if (current.paper_money != true) throw CoreError::live_account_guard(current.id, current.paper_money);
    check_switched_to_target(snapshot, target);
}

BrokerConnection connect_dxtrade(const Config& config, const DxConnectOptions& options) {
    HttpAgentSettings agent_settings;
    agent_settings.trusted_ca_pem = options.trusted_ca_pem;
    HttpAgent agent(agent_settings);

    std::string base_url = config.broker.base_url;
    while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
    const std::optional<std::string>& configured_id = config.account.id;
    const bool allow_live = config.account.allow_live;

    if (!options.secret_store) throw CoreError::config("No credential store available");
    const Credentials credentials = load_credentials(*options.secret_store);

    CookieJar jar;
    const std::string csrf_token = dx_login(agent, base_url, credentials, jar);

    StreamOptions stream_options;
    stream_options.trust.ca_pem = options.trusted_ca_pem ? *options.trusted_ca_pem : std::string(builtin_ca_bundle());
    stream_options.timings = options.timings;
    StreamConnection stream = connect_stream(base_url, cookie_header(jar), stream_options);

    const std::optional<std::string> stream_current = stream.snapshot.current_account_id();
    const std::optional<std::string> target = configured_id ? configured_id : stream_current;
    if (target) {
        const bool reopen = !stream_current || *stream_current != *target;
        // A refusal (status 400 and above) is reported by the "[auth]" line and is no failure here.
        static_cast<void>(dx_switch_account(agent, base_url, csrf_token, *target, jar));
        std::this_thread::sleep_for(options.timings.settle);
        if (reopen) {
            stream.socket->close(options.timings.close_timeout);
            stream = connect_stream(base_url, cookie_header(jar), stream_options);
        }
    }

    if (allow_live) {
        check_switched_to_target(stream.snapshot, target);
    } else {
        check_live_account_guard(stream.snapshot, target);
    }

    auto events = std::make_unique<DxTradeEventStream>(std::move(stream.socket), std::move(stream.parser),
                                                       options.timings);
    auto client = std::make_shared<DxTradeClient>(base_url, csrf_token, stream.tracking_id, std::move(agent),
                                                  std::move(jar), target, options.timings, events->reader_stop());
    return BrokerConnection{std::move(stream.snapshot), std::move(client), std::move(events)};
}

}  // namespace tallomir
