// A throw-away certificate authority and a server certificate it signed, made in memory with OpenSSL,
// so the simulator can serve TLS on loopback without files from anywhere else. PEM texts only.
#pragma once

#include <string>
#include <vector>

namespace quillon::sim::dxtrade {

struct TlsIdentity {
    std::string ca_cert_pem;      // trust this (e.g. through SSL_CERT_FILE) to accept the server
    std::string server_cert_pem;  // signed by the CA
    std::string server_key_pem;
};

// A fresh CA and a server certificate valid for a day, naming the given DNS names and IP addresses
// in its subjectAltName. Throws std::runtime_error if OpenSSL fails.
TlsIdentity make_tls_identity(const std::vector<std::string>& dns_names = {"localhost"},
                              const std::vector<std::string>& ip_addresses = {"127.0.0.1"});

}  // namespace quillon::sim::dxtrade
