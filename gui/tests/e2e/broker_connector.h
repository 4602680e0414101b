#pragma once
// The broker connector of the end-to-end host: the real connect_dxtrade and connect_ibkr, given the fake
// back end's CA and short waits, so that a connect takes well under a second instead of several.

#include "commands/connection.h"
#include "dxtrade/stream_timings.h"
#include "ibkr/timings.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tallomir::e2e {

DxTimings fast_dx_timings();
IbkrTimings fast_ibkr_timings();

// The connector that `connect` uses in the host. `trusted_ca_pem` is the fake's CA (none for plain HTTP);
// `position_poll` replaces the IBKR position poll's period.
commands::BrokerConnector test_broker_connector(std::shared_ptr<SecretStore> secrets,
                                                std::optional<std::string> trusted_ca_pem, bool fast,
                                                std::optional<std::chrono::milliseconds> position_poll = {});

}  // namespace tallomir::e2e
