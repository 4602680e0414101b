#pragma once
// A throw-away certificate authority and a server certificate signed by it, minted in memory.

#include <string>
#include <vector>

namespace tallomir::fake {

struct TestCertificates {
    std::string ca_pem;          // the CA certificate, to be trusted by the client under test
    std::string server_chain_pem;  // the server certificate (then the CA)
    std::string server_key_pem;
};

// `names` go into the server certificate's subjectAltName: IP addresses as IP entries, others as DNS.
TestCertificates mint_test_certificates(const std::vector<std::string>& names);

}  // namespace tallomir::fake
