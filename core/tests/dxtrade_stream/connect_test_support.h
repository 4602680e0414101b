/*
 * ConnectSetUp builds a fake back end (TLS by default, with the sample book of both accounts),
 * points the broker base URL at its server, saves "trader"/"secret" in an in-memory secret store
 * and trusts only the server's CA, with fast timings. Each test may change `config`, `options` or
 * the back end's scripts before calling `connect()`. `connect_error()` returns the error of a
 * connect expected to fail.
 */
#pragma once
// A full DXtrade connect against the fake back end: configuration, credentials and trust.

#include "config/credentials.h"
#include "dxtrade/connect.h"
#include "error.h"

#include <gtest/gtest.h>
#include "stream_test_support.h"

namespace tallomir::testing {

inline const std::vector<std::string> kFakeAccounts = {"default:1001", "default:1002"};

struct ConnectSetUp {
    explicit ConnectSetUp(bool tls = true, fake::FakeAccountBook book = fake::FakeAccountBook::sample(kFakeAccounts),
                          std::string base_path = "")
        : back_end(tls, std::move(book), std::move(base_path)) {
        config.broker.base_url = back_end.server.base_url();
        store = std::make_shared<InMemorySecretStore>();
        save_credentials(*store, "trader", "secret");
        options.secret_store = store;
        options.trusted_ca_pem = back_end.server.ca_pem();
        options.timings = fast_timings();
    }

    BrokerConnection connect() { return connect_dxtrade(config, options); }

    // The error of a connect that must fail.
    CoreError connect_error() {
        try {
            connect();
        } catch (const CoreError& e) {
            return e;
        }
        ADD_FAILURE() << "connect succeeded";
        return CoreError::config("no error");
    }

    // Declared first so it is built in the initializer list before the constructor body reads its
    // server URL and CA.
    FakeBackEnd back_end;
    Config config;
    std::shared_ptr<InMemorySecretStore> store;
    DxConnectOptions options;
};

}  // namespace tallomir::testing
