// fake-dxtrade: runs the fake DXtrade back end on 127.0.0.1 until interrupted, for trying the program
// without a broker account: two paper accounts with a few positions and orders, and quotes that move.
// Every order placed is reported back on the stream, working, or filled once the quote reaches it (when it is
// placed or as the quote moves later; nothing fills in a symbol without one); fills move the positions and
// cancels and position closes are reported as done. An order for a symbol without an instrument is refused.
// It prints the base URL and the login, and writes the CA certificate to trust.
#include "fake_dxtrade.h"
#include "fake_stream.h"

#include <csignal>
#include <unistd.h>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    tallomir::fake::FakeDxTradeOptions options;
    std::string ca_file = "fake-dxtrade-ca.pem";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--plain") {
            options.tls = false;
        } else if (arg == "--ca-file" && i + 1 < argc) {
            ca_file = argv[++i];
        } else if (arg == "--base-path" && i + 1 < argc) {
            options.base_path = argv[++i];
        } else {
            std::cerr << "usage: fake-dxtrade [--plain] [--ca-file FILE] [--base-path /PREFIX]\n";
            return arg == "--help" ? 0 : 2;
        }
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGPIPE, SIG_IGN);
    tallomir::fake::FakeDxTrade fake(options);
    tallomir::fake::FakeStream stream(fake, tallomir::fake::FakeAccountBook::sample(options.accounts));
    stream.set_quote_period(std::chrono::seconds(1));
    stream.set_order_echo(true);
    if (options.tls) {
        std::ofstream(ca_file) << fake.ca_pem();
        std::cout << "CA certificate: " << ca_file << "\n";
    }
    std::cout << "base URL: " << fake.base_url() << "\nuser: " << options.username
              << "  password: " << options.password << std::endl;
    if (options.tls) {
        std::cout << "(the desktop program trusts public certificate authorities only: run with --plain to try it)"
                  << std::endl;
    }
    while (!g_stop) pause();
    return 0;  // the stream ends its connections first, then the server stops
}
