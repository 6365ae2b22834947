/*
 * Builds a two-level certificate chain in memory with OpenSSL: a self-signed CA and one server
 * certificate signed by it, each with its own P-256 key. make_tls_identity drives the helpers in a
 * fixed order: key, bare certificate, issuer name, extensions, and the signature last, because the
 * signature covers everything set before it. The CA private key is used for both signatures and
 * then freed, so no further certificate can be issued under that CA. OpenSSL objects sit in owning
 * pointers, which release them when a failed check throws halfway as well.
 */
#include "dxtrade/tls_identity.h"

#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace quillon::sim::dxtrade {

namespace {

// One deleter for the four OpenSSL types used here; overload resolution picks the matching free
// function, so Owned<T> needs no per-type deleter.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("TLS identity: ") + what + " failed");
}

Owned<EVP_PKEY> make_key() {
    Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// The value is in OpenSSL's configuration syntax, where a leading "critical," marks the extension
// as critical. Both certificates go into the context because some values are computed from them:
// "hash" reads the subject's public key and "keyid" reads the issuer's key identifier.
// X509_add_ext stores a copy, so ext still has to be freed here.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    check(ext != nullptr, "certificate extension");
    check(X509_add_ext(cert, ext.get(), -1) == 1, "adding an extension");
}

// Returns an unsigned certificate without an issuer; the caller must set the issuer, add
// extensions and sign.
Owned<X509> make_cert(EVP_PKEY* key, const std::string& common_name) {
    Owned<X509> cert(X509_new());
    check(cert != nullptr, "certificate allocation");
    // Version numbers count from zero, so 2 means X.509 v3, the version that permits extensions.
    check(X509_set_version(cert.get(), 2) == 1, "certificate version");
    unsigned char serial[8];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial number");
    // Clearing the top bit keeps the serial number from turning negative when the eight bytes fill
    // a 64-bit long.
    serial[0] &= 0x7f;
    long serial_value = 0;
    for (unsigned char b : serial) serial_value = (serial_value << 8) | b;
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial_value);
    // Starting an hour in the past tolerates a client clock that runs slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    check(X509_set_pubkey(cert.get(), key) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quillon simulator"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    return cert;
}

std::string to_pem(X509* cert) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    // The data pointer refers to memory owned by the BIO, so the text is copied out before bio is
    // destroyed on return.
    return std::string(data, static_cast<std::size_t>(size));
}

std::string to_pem(EVP_PKEY* key) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    // With no cipher and no passphrase, the key is written as unencrypted PEM.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TlsIdentity make_tls_identity(const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_addresses) {
    Owned<EVP_PKEY> ca_key = make_key();
    Owned<X509> ca = make_cert(ca_key.get(), "Quillon simulator test CA");
    // Issuer equal to subject, together with the signature by its own key below, makes this a
    // self-signed root.
    check(X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) == 1, "CA issuer");
    add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // Has to be in place before the server certificate's authority key identifier is made, which
    // copies this value.
    add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    // X509_sign returns the signature's size and 0 on failure, hence the comparison with 0 and not
    // with 1.
    check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "CA signature");

    Owned<EVP_PKEY> key = make_key();
    std::string common_name = !dns_names.empty()      ? dns_names.front()
                              : !ip_addresses.empty() ? ip_addresses.front()
                                                      : "simulator";
    Owned<X509> cert = make_cert(key.get(), common_name);
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get())) == 1, "issuer");
    add_extension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    std::string alt_names;
    for (const auto& dns : dns_names) alt_names += (alt_names.empty() ? "" : ",") + std::string("DNS:") + dns;
    for (const auto& ip : ip_addresses) alt_names += (alt_names.empty() ? "" : ",") + std::string("IP:") + ip;
    if (!alt_names.empty()) add_extension(cert.get(), ca.get(), NID_subject_alt_name, alt_names);
    check(X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0, "certificate signature");

    return TlsIdentity{to_pem(ca.get()), to_pem(cert.get()), to_pem(key.get())};
}

}  // namespace quillon::sim::dxtrade
