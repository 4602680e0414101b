/*
 * Builds the broker connector of the end-to-end host: a function that picks IBKR or DXtrade by the
 * config's broker type and calls the real connect function for it. With fast set, the waits come
 * from the two timing builders below; without it, IbkrTimings and DxConnectOptions keep their own
 * defaults. The secret store and the trusted CA go to DXtrade only, and the position poll period
 * to IBKR only.
 */
#include "broker_connector.h"

#include "dxtrade/connect.h"
#include "ibkr/connect.h"

namespace tallomir::e2e {

using std::chrono::milliseconds;

DxTimings fast_dx_timings() {
    DxTimings timings;
    // Bounds only: the fake names the accounts at once, but a busy 2-core machine can take seconds to get there.
    timings.sync_first_phase = milliseconds(30000);
    timings.sync_second_phase = milliseconds(250);
    timings.sync_read_timeout = milliseconds(250);
    timings.heartbeat = milliseconds(500);
    timings.ping_after = milliseconds(500);
    timings.silence_limit = milliseconds(3000);
    timings.settle = milliseconds(100);
    timings.connect_timeout = milliseconds(30000);
    timings.close_timeout = milliseconds(500);
    return timings;
}

IbkrTimings fast_ibkr_timings() {
    IbkrTimings timings;
    // Each TWS wait is a few seconds at most, so a stuck fake fails a test quickly instead of
    // hanging it.
    timings.tws.connect = milliseconds(2000);
    timings.tws.handshake = milliseconds(3000);
    timings.tws.request = milliseconds(3000);
    timings.poll_period = milliseconds(300);
    timings.poll_step = milliseconds(50);
    timings.idle_sleep = milliseconds(20);
    timings.cancel_confirmation = milliseconds(2000);
    timings.tws.keep_alive_idle = milliseconds(500);
    timings.tws.keep_alive_answer = milliseconds(2000);
    timings.order_first_word = milliseconds(2000);
    timings.connect_answers = milliseconds(3000);
    timings.symbol_lookup = milliseconds(2000);
    return timings;
}

commands::BrokerConnector test_broker_connector(std::shared_ptr<SecretStore> secrets,
                                                std::optional<std::string> trusted_ca_pem, bool fast,
                                                std::optional<std::chrono::milliseconds> position_poll) {
    // Captures by value, so the connector keeps the secret store alive and can be called once for
    // each connect.
    return [secrets = std::move(secrets), ca = std::move(trusted_ca_pem), fast, position_poll](const Config& config) {
        // Every broker type other than Ibkr is connected as DXtrade.
        if (config.broker.broker_type == BrokerType::Ibkr) {
            IbkrTimings timings = fast ? fast_ibkr_timings() : IbkrTimings{};
            // Applied after the fast choice, so the given period wins whether fast is set or not.
            if (position_poll) timings.poll_period = *position_poll;
            return connect_ibkr(config, timings);
        }
        DxConnectOptions options;
        options.secret_store = secrets;
        options.trusted_ca_pem = ca;
        if (fast) options.timings = fast_dx_timings();
        return connect_dxtrade(config, options);
    };
}

}  // namespace tallomir::e2e
