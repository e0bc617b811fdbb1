// The export redeem against a test export service: the pinned certificate in either typed
// form, refusals of another certificate and of an empty pin, plaintext for "insecure", the
// service's own refusals, and the request it receives.
#include "core/share/relay_export_redeem.h"

#include <gtest/gtest.h>

#include <QtCore/QString>
#include <functional>
#include <string>

#include "core/relay/der_reader.h"
#include "core/relay/grpc_status_error.h"
#include "core/share/relay_pkg_errors.h"
#include "relay/test_export_server.h"
#include "tests/core/async/run_task.h"
#include "tests/core/share/failure_text.h"

namespace {

using vornel_test::TestCert;
using vornel_test::TestExportServer;

TestCert selfSigned() {
  return vornel_test::makeServerCert("export", {"DNS:localhost", "IP:127.0.0.1"}, nullptr);
}

// "AB:CD:..." with blanks around, as a fingerprint is often shown.
std::string typedForm(const std::string& hex) {
  std::string out = "  ";
  // A colon goes before every pair but the first, so "ab12" comes out as "AB:12" between the
  // blanks.
  for (size_t i = 0; i < hex.size(); i += 2) out += (i ? ":" : "") + hex.substr(i, 2);
  return QString::fromStdString(out + " \t").toUpper().toStdString();
}

client_export::RedeemExportResponse answer(bool success, std::string blob, std::string error) {
  client_export::RedeemExportResponse r;
  r.set_success(success);
  r.set_connection_package(std::move(blob));
  r.set_error_message(std::move(error));
  return r;
}

using vornel_test::failureOf;

// Runs the whole exchange to its end, and a failure of the coroutine comes out of this call as an
// exception. The empty default mode is the pinned TLS path, so a test that wants plaintext must
// pass "insecure".
RelayPkgBytes redeem(const std::string& fingerprint, int port, const std::string& tlsMode = "") {
  return vornel_test::runTask(RelayExportRedeem::redeemExportPackage(
      fingerprint, "127.0.0.1", "invite-token-1", port, tlsMode));
}

TEST(RelayExportRedeem, AcceptsOnlyThePinnedCertificate) {
  vornel_test::qtApp();
  const TestCert cert = selfSigned();
  TestExportServer server(cert);
  server.setAnswer(answer(true, "BLOB", ""));
  const std::string pin = sha256FingerprintHex(cert.der);

  EXPECT_EQ(redeem(pin, server.port()), (RelayPkgBytes{'B', 'L', 'O', 'B'}));
  // The typed form must reduce to the same pin, and "self-signed" must act like the empty mode.
  EXPECT_EQ(redeem(typedForm(pin), server.port(), "self-signed"),
            (RelayPkgBytes{'B', 'L', 'O', 'B'}));
  const auto requests = server.requests();
  // An ASSERT, because the lines below index both requests.
  ASSERT_EQ(requests.size(), 2u);
  const auto& request = requests[0];
  EXPECT_EQ(request.invite_token(), "invite-token-1");
  EXPECT_EQ(request.client_info(), RelayExportRedeem::kClientInfo);
  EXPECT_EQ(request.client_nonce().size(), 24u);
  // Two calls with the same token must still send different nonces.
  EXPECT_NE(request.client_nonce(), requests[1].client_nonce());

  // Another certificate's pin, and no pin at all, are refused before any request.
  const std::string otherPin = sha256FingerprintHex(selfSigned().der);
  EXPECT_THROW(redeem(otherPin, server.port()), GrpcStatusError);
  EXPECT_THROW(redeem("", server.port()), GrpcStatusError);
  // The count is still two, so both refusals came before the service saw a request.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(RelayExportRedeem, InsecureModeNeedsNoPin) {
  vornel_test::qtApp();
  TestExportServer server(std::nullopt);
  server.setAnswer(answer(true, "", ""));
  // A successful answer with an empty blob is returned as an empty package, not reported as a
  // failure.
  EXPECT_TRUE(redeem("", server.port(), "insecure").empty());
  // The same plaintext service under TLS does not answer.
  EXPECT_THROW(redeem("00", server.port()), GrpcStatusError);
}

TEST(RelayExportRedeem, ServiceRefusalsAndBadAddresses) {
  vornel_test::qtApp();
  TestExportServer server(std::nullopt);
  // The success flag decides, so the blob is dropped. With no error text from the service the
  // fixed text is used.
  server.setAnswer(answer(false, "IGNORED", ""));
  EXPECT_EQ(failureOf([&] { redeem("", server.port(), "insecure"); }),
            "Relay export redeem failed");
  // A text given by the service reaches the caller unchanged.
  server.setAnswer(answer(false, "", "token expired"));
  EXPECT_THROW(redeem("", server.port(), "insecure"), RelayPkgStateError);
  EXPECT_EQ(failureOf([&] { redeem("", server.port(), "insecure"); }), "token expired");

  // A host that names another transport fails as an argument error, not as a gRPC status. The call
  // is spelled out because redeem() fixes the host.
  EXPECT_THROW(vornel_test::runTask(RelayExportRedeem::redeemExportPackage(
                   "", "unix:/tmp/x", "t", server.port(), "insecure")),
               std::invalid_argument);
  // 70000 is above 65535, the highest port.
  EXPECT_THROW(redeem("", 70000, "insecure"), std::invalid_argument);
}

TEST(RelayExportRedeem, FingerprintForms) {
  // Blanks, the line break and the colons go and the letters become lower case. A pin already in
  // that form stays as it is.
  EXPECT_EQ(RelayExportRedeem::normalizeFingerprint(" AB:cd:0F \n"), "abcd0f");
  EXPECT_EQ(RelayExportRedeem::normalizeFingerprint("abcd0f"), "abcd0f");
}

}  // namespace
