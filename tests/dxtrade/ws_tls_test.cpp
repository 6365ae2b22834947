// The push channel over TLS: the server's certificate must chain to a trusted CA and name the host;
// SSL_CERT_FILE lets a user trust another CA.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "dxtrade/support/push_fixtures.h"

namespace quillon::dxtrade {
namespace {

using sim::dxtrade::make_tls_identity;
using sim::dxtrade::PushScenario;
using sim::dxtrade::PushServer;
using sim::dxtrade::TlsIdentity;
using testing::fast_settings;

// Points SSL_CERT_FILE at a file (or unsets it) for one test and restores it afterwards.
class CertFileVariable {
public:
    explicit CertFileVariable(const std::optional<std::string>& path) {
        if (const char* old = std::getenv("SSL_CERT_FILE")) saved_ = old;
        if (path) ::setenv("SSL_CERT_FILE", path->c_str(), 1);
        else ::unsetenv("SSL_CERT_FILE");
    }
    ~CertFileVariable() {
        if (saved_) ::setenv("SSL_CERT_FILE", saved_->c_str(), 1);
        else ::unsetenv("SSL_CERT_FILE");
    }

private:
    std::optional<std::string> saved_;
};

class PushTls : public ::testing::Test {
protected:
    std::string write_ca(const TlsIdentity& id) {
        auto path = std::filesystem::temp_directory_path() /
                    ("quillon-push-ca-" + std::to_string(::getpid()) + "-" + std::to_string(files_++) + ".pem");
        std::ofstream(path) << id.ca_cert_pem;
        written_.push_back(path);
        return path.string();
    }
    void TearDown() override {
        for (const auto& p : written_) std::filesystem::remove(p);
    }
    static PushScenario accounts_then_close() { return PushScenario{}.message(testing::kAccountsEnvelope).close(); }

private:
    int files_ = 0;
    std::vector<std::filesystem::path> written_;
};

TEST_F(PushTls, UntrustedCertificateFailsWithATlsError) {
    TlsIdentity id = make_tls_identity();
    PushServer server(PushServer::Options{id});
    server.set_scenario(accounts_then_close());
    CertFileVariable system_store(std::nullopt);
    auto result = handshake(server.base_url(), "", fast_settings());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), Error::Kind::WebSocket);
    EXPECT_TRUE(result.error().message().starts_with("TLS error: ")) << result.error().message();
    EXPECT_NE(result.error().message().find("certificate verify failed"), std::string::npos)
        << result.error().message();
    // The upgrade request never went out.
    EXPECT_TRUE(server.connections().empty());
}

TEST_F(PushTls, CaNamedBySslCertFileIsTrusted) {
    TlsIdentity id = make_tls_identity();
    PushServer server(PushServer::Options{id});
    server.set_scenario(accounts_then_close());
    CertFileVariable trust(write_ca(id));
    auto result = open_push(server.base_url(), "SID=abc", fast_settings());
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_TRUE(result->connection.secure());
    EXPECT_EQ(result->state.accounts.size(), 2u);
    EXPECT_EQ(result->tracking_id, server.connections().at(0).tracking_id);
    EXPECT_EQ(server.connections().at(0).headers.at(2).second, server.base_url());  // Origin keeps "https://"
}

TEST_F(PushTls, CertificateForAnotherHostFails) {
    // Trusted CA, but the certificate names neither 127.0.0.1 nor localhost.
    TlsIdentity id = make_tls_identity({"push.example.test"}, {});
    PushServer server(PushServer::Options{id});
    server.set_scenario(accounts_then_close());
    CertFileVariable trust(write_ca(id));
    auto by_address = handshake(server.base_url(), "", fast_settings());
    ASSERT_FALSE(by_address.ok());
    EXPECT_EQ(by_address.error(), Error::websocket("TLS error: certificate verify failed (IP address mismatch)"));

    auto by_name = handshake("https://localhost:" + std::to_string(server.port()), "", fast_settings());
    ASSERT_FALSE(by_name.ok());
    EXPECT_EQ(by_name.error(), Error::websocket("TLS error: certificate verify failed (hostname mismatch)"));
    EXPECT_TRUE(server.connections().empty());
}

}  // namespace
}  // namespace quillon::dxtrade
