// The real connector chooses the broker by the configuration's broker type.

#include "commands/connection.h"
#include "config/credentials.h"
#include "fixtures.h"

#include <boost/asio/ip/tcp.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tallomir::testing {
namespace {

// A loopback port that nothing listens on.
std::uint16_t closed_port() {
    boost::asio::io_context io;
    // Port 0 asks the system for a free port; the acceptor closes when the function returns, so
    // nothing listens on the port it gives.
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

TEST(BrokerChoice, TheBrokerTypeChoosesTheConnect) {
    const std::string port = std::to_string(closed_port());
    auto secrets = std::make_shared<InMemorySecretStore>();
    save_credentials(*secrets, "trader", "secret");
    struct Case {
        BrokerType type;
        std::string error_start;
    };
    // Each case pairs a broker type with the expected start of the error that broker's connect
    // raises against a port with no listener.
    for (const Case& c : {Case{BrokerType::Ibkr, "config error: "}, Case{BrokerType::Dxtrade, "HTTP error: "}}) {
        Config config;
        config.broker.broker_type = c.type;
        // Both addresses use the same closed port, so only broker_type differs between the cases,
        // and either error must name that port.
        config.broker.base_url = "http://127.0.0.1:" + port;
        config.broker.gateway_address = "127.0.0.1:" + port;
        try {
            commands::configured_broker_connector(secrets)(config);
            ADD_FAILURE() << "connected to a closed port";
        } catch (const CoreError& error) {
            EXPECT_THAT(error.fmt(), ::testing::StartsWith(c.error_start));
            EXPECT_THAT(error.fmt(), ::testing::HasSubstr(port));
        }
    }
}

}  // namespace
}  // namespace tallomir::testing
