// The push channel over TLS: the server's certificate must chain to a trusted CA and name the host;
// SSL_CERT_FILE lets a user trust another CA.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "dxtrade/support/push_fixtures.h"
#include "support/matchers.h"
#include "support/scoped_env.h"
#include "support/temp_files.h"

using quillon::test_support::IsOk;

namespace quillon::dxtrade {
namespace {

using sim::dxtrade::make_tls_identity;
using sim::dxtrade::PushScenario;
using sim::dxtrade::PushServer;
using sim::dxtrade::TlsIdentity;
using testing::fast_settings;

// Points SSL_CERT_FILE at a file (or unsets it) for one test and restores it afterwards.
class CertFileVariable : public test_support::ScopedEnv {
public:
    explicit CertFileVariable(const std::optional<std::string>& path) : ScopedEnv("SSL_CERT_FILE", path) {}
};

// Owns the CA files a test writes. The fixture outlives the test body, so a path given to
// SSL_CERT_FILE stays valid for every connection made there.
class PushTls : public ::testing::Test {
protected:
    std::string write_ca(const TlsIdentity& id) {
        written_.push_back(std::make_unique<test_support::TempFile>(id.ca_cert_pem, "quillon-push-ca", ".pem"));
        return written_.back()->path();
    }
    // The account list is the message the handshake waits for, so a client that gets through TLS
    // has what it needs before the close.
    static PushScenario accounts_then_close() { return PushScenario{}.message(testing::kAccountsEnvelope).close(); }

private:
    // Held by pointer so that the vector can grow without moving a TempFile.
    std::vector<std::unique_ptr<test_support::TempFile>> written_;
};

TEST_F(PushTls, UntrustedCertificateFailsWithATlsError) {
    TlsIdentity id = make_tls_identity();
    PushServer server(PushServer::Options{id});
    server.set_scenario(accounts_then_close());
    // Unsetting the variable keeps a value from the environment of the test run out of the result.
    // This identity's CA is written nowhere, so the client has no reason to accept it.
    CertFileVariable system_store(std::nullopt);
    auto result = handshake(server.base_url(), "", fast_settings());
    ASSERT_FALSE(result.has_value());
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
    // Must be set before the connection is opened and stay in scope while it is made; the
    // destructor puts the old value back.
    CertFileVariable trust(write_ca(id));
    auto result = open_push(server.base_url(), "SID=abc", fast_settings());
    ASSERT_THAT(result, IsOk());
    EXPECT_TRUE(result->connection.secure());
    // Both accounts come from the scenario's message, so data was read through the encrypted
    // connection and not just the TLS handshake completed.
    EXPECT_EQ(result->state.accounts.size(), 2u);
    // The id handed to the caller must be the one the server recorded for this connection.
    EXPECT_EQ(result->tracking_id, server.connections().at(0).tracking_id);
    // Entry 2 follows Host and Cookie in the upgrade request. Only the URL has its scheme
    // rewritten to wss.
    EXPECT_EQ(server.connections().at(0).headers.at(2).second, server.base_url());  // Origin keeps "https://"
}

TEST_F(PushTls, CertificateForAnotherHostFails) {
    // Trusted CA, but the certificate names neither 127.0.0.1 nor localhost.
    TlsIdentity id = make_tls_identity({"push.example.test"}, {});
    PushServer server(PushServer::Options{id});
    server.set_scenario(accounts_then_close());
    // With the CA trusted the chain check passes, which leaves the name check as the only reason
    // to fail.
    CertFileVariable trust(write_ca(id));
    // The base URL holds a numeric address, so the certificate is checked for an IP address and
    // the error says so.
    auto by_address = handshake(server.base_url(), "", fast_settings());
    ASSERT_FALSE(by_address.has_value());
    EXPECT_EQ(by_address.error(), Error::websocket("TLS error: certificate verify failed (IP address mismatch)"));

    // Same server and port, reached by name. The check uses the host as written in the URL and not
    // the address it resolves to, hence the different error text.
    auto by_name = handshake("https://localhost:" + std::to_string(server.port()), "", fast_settings());
    ASSERT_FALSE(by_name.has_value());
    EXPECT_EQ(by_name.error(), Error::websocket("TLS error: certificate verify failed (hostname mismatch)"));
    // Covers both attempts: each ended during TLS, before an upgrade request could be recorded.
    EXPECT_TRUE(server.connections().empty());
}

}  // namespace
}  // namespace quillon::dxtrade
