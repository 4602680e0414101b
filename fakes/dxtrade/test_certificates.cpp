/*
 * Mints, in memory, a fresh P-256 certificate authority and a server certificate it signs, and
 * returns both as PEM text. mint_test_certificates first makes the CA key and a self-signed CA
 * certificate. It then builds the subjectAltName list from the names, makes the server key and a
 * certificate signed by the CA, and serializes all three. The unique_ptr deleters free the keys,
 * certificates and BIOs both on return and when check throws. Nothing is written to disk, and each
 * call yields a new CA.
 */
#include "test_certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

#include <memory>
#include <random>
#include <stdexcept>

namespace tallomir::fake {

namespace {

struct KeyFree { void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); } };
struct CertFree { void operator()(X509* cert) const { X509_free(cert); } };
struct BioFree { void operator()(BIO* bio) const { BIO_free(bio); } };
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Turns a failed OpenSSL step into a std::runtime_error carrying `what`, so a half-built
// certificate is never returned.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EC key");
    return key;
}

// `issuer` goes into the context because the authority key identifier is read from it.
// X509_add_ext stores its own copy, so the extension is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

Cert new_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
                     bool is_ca, const std::string& alt_names) {
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new");
    // Version value 2 is X.509 v3, which the extensions below need.
    X509_set_version(cert.get(), 2);
    std::random_device random;
    // Masking to 31 bits keeps the random serial positive within a long.
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(random() & 0x7fffffff));
    // The certificate is valid from one hour ago for 30 days (2592000 seconds), so a client whose
    // clock is a little behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Tallomir test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
    // With no issuer the certificate signs itself. Its issuer name is then its own subject, set
    // just above, and the caller must pass the certificate's own key as issuer_key.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (is_ca) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        // The CA needs a subject key identifier because the server's keyid:always authority key
        // identifier is copied from it; without it add_extension throws.
        add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        if (!alt_names.empty()) add_extension(cert.get(), signer, NID_subject_alt_name, alt_names);
    }
    check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "sign");
    return cert;
}

// A memory BIO's data is not NUL-terminated, so the length from BIO_get_mem_data bounds the copy.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string cert_pem(X509* cert) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM cert");
    return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM key");
    return bio_text(bio.get());
}

}  // namespace

TestCertificates mint_test_certificates(const std::vector<std::string>& names) {
    Key ca_key = new_key();
    Cert ca = new_certificate(ca_key.get(), "Tallomir throw-away CA", nullptr, ca_key.get(), true, "");

    std::string alt_names;
    for (const std::string& name : names) {
        boost::system::error_code ec;
        boost::asio::ip::make_address(name, ec);
        if (!alt_names.empty()) alt_names += ",";
        alt_names += (ec ? "DNS:" : "IP:") + name;
    }
    Key server_key = new_key();
    // With no names the common name is "server" and the certificate carries no subjectAltName.
    Cert server = new_certificate(server_key.get(), names.empty() ? "server" : names.front(), ca.get(),
                                  ca_key.get(), false, alt_names);

    TestCertificates out;
    out.ca_pem = cert_pem(ca.get());
    out.server_chain_pem = cert_pem(server.get()) + out.ca_pem;
    out.server_key_pem = key_pem(server_key.get());
    return out;
}

}  // namespace tallomir::fake
