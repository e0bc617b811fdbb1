// Real TLS handshakes over loopback against the test relay, in each TLS mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/gen/proto/vornel.grpc.pb.h"
#include "core/qlog_capture.h"
#include "core/relay/relay_tls.h"
#include "core/relay/tls_log_lines.h"
#include "relay/test_relay_server.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vornel_test::KeyType;
using vornel_test::TestCert;
using vornel_test::TestRelayOptions;
using vornel_test::TestRelayPki;
using vornel_test::TestRelayServer;

// Seconds in a day. The certificate offsets below are seconds counted from now, so -3600 with 30 *
// kDay means valid since an hour ago and for another thirty days.
constexpr int64_t kDay = 86400;

using LogLines = vornel_test::TlsLogLines;

// One KnockKnock over a fresh channel, bounded by 5 s.
grpc::Status knock(const RelayChannelCredentials& credentials, const std::string& host, int port) {
  // The result carries either a target or an error text; the text goes into the failure message so
  // a bad host or port can be told from a failed handshake.
  RelayDialTargetResult target = relayDialTarget(host, port);
  EXPECT_TRUE(target.target) << target.error;
  auto stub = messaging::MessagingService::NewStub(createRelayChannel(credentials, *target.target));
  grpc::ClientContext context;
  // The deadline keeps a server that never answers from hanging the whole test run.
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  messaging::KnockKnockRequest request;
  request.set_user_uuid("user-1");
  messaging::KnockKnockResponse response;
  // The status is handed back without an assertion, because callers use this for handshakes that
  // must succeed and for ones that must fail.
  return stub->KnockKnock(&context, request, &response);
}

// Stores the server certificate, the CA and the client identity whatever the mode, so the mode
// string alone decides which certificate becomes the trust anchor. The relay id equals the common
// name that the server later reports for this client certificate.
RelayData relayFor(const TestRelayPki& pki, const std::string& mode, const std::string& host,
                   int port) {
  RelayData relay(1, "loopback", host, port, "", 60, "user-1", std::string("Loop"));
  relay.tlsMode = mode;
  relay.relayId = "relay-test-client";
  relay.serverCertDer = pki.server.der;
  relay.caCertDer = pki.ca.der;
  relay.clientCertDer = pki.client.der;
  relay.clientKeyPkcs8 = pki.client.key.pkcs8Der();
  return relay;
}

// A relay whose server certificate is replaced: issued by the PKI's CA (or self-signed) with
// the given names and validity.
TestRelayPki withServerCert(TestRelayPki pki, bool selfSigned, std::vector<std::string> names,
                            int64_t notBeforeOffset, int64_t notAfterOffset) {
  // The PKI came in by value, so the caller's copy keeps its own server certificate. CA and client
  // identity carry over unchanged, which ties a later refusal to the server certificate and not to
  // the client's.
  pki.server =
      vornel_test::makeServerCert("relay-test", std::move(names), selfSigned ? nullptr : &pki.ca,
                                  KeyType::ec, notBeforeOffset, notAfterOffset);
  return pki;
}

// Status and log text are copied out together because the server, the log and the credentials are
// local to connect and gone when it returns.
struct Outcome {
  grpc::Status status;
  std::string log;
};

// Serves one PKI and dials with the material of another; passing the same object twice gives a
// client whose stored certificates match the server. The server has to be up first: port 0 lets
// the system pick a free port, and the relay record needs the real one.
Outcome connect(const TestRelayPki& served, const std::string& mode, const std::string& host,
                const TestRelayPki& stored) {
  TestRelayServer server(TestRelayOptions{"127.0.0.1", 0, served.serverTls(), ""});
  LogLines log;
  // The sink writes into log, which is declared before the credentials and is therefore destroyed
  // after them.
  auto credentials = buildCredentials(relayFor(stored, mode, host, server.port()), log.sink());
  grpc::Status status = knock(*credentials, host, server.port());
  return {status, log.all()};
}

// The connect log of buildCredentials goes to the captured log list.
class RelayTlsHandshake : public ::testing::Test {
 private:
  vornel_test::QlogCapture capture_;
};

// The record leaves tlsMode unset and the server has no TLS options, so the first call runs in
// plaintext. Changing only the mode to an unknown string must throw instead of falling back to
// that working path, and the call count stays at 1.
TEST_F(RelayTlsHandshake, PlaintextRelayAndUnknownModeRefusal) {
  TestRelayServer server(TestRelayOptions{"127.0.0.1", 0, std::nullopt, ""});
  RelayData relay(1, "plain", "127.0.0.1", server.port(), "tok", 60, "user-1",
                  std::string("Plain"));
  EXPECT_TRUE(knock(*buildCredentials(relay), "127.0.0.1", server.port()).ok());

  relay.tlsMode = "tls1.3";
  EXPECT_THAT([&] { buildCredentials(relay); },
              ::testing::ThrowsMessage<RelayTlsStateError>(HasSubstr("\"tls1.3\"")));
  EXPECT_EQ(server.service().callCount(vornel_test::RelayMethod::KnockKnock), 1);
}

TEST_F(RelayTlsHandshake, SelfSignedAcceptsThePinAndRefusesAnyOther) {
  TestRelayPki pki = vornel_test::makeRelayPki(true);
  // Names that match: the TLS layer accepts on its own, no callback.
  for (std::string host : {"127.0.0.1", "localhost"}) {
    Outcome o = connect(pki, "self-signed", host, pki);
    EXPECT_TRUE(o.status.ok()) << host << " " << o.status.error_message();
    EXPECT_THAT(o.log, Not(HasSubstr("server cert rejected"))) << host;
  }

  // The pinned certificate is accepted whatever its names.
  TestRelayPki misnamed = withServerCert(pki, true, {"DNS:relay.invalid"}, -3600, 30 * kDay);
  // Served and stored are the same object, so the pin matches, but the only name is relay.invalid
  // while the dial host is 127.0.0.1. The name check fails first, and the log must show the
  // callback overruling it.
  Outcome pinned = connect(misnamed, "self-signed", "127.0.0.1", misnamed);
  EXPECT_TRUE(pinned.status.ok()) << pinned.status.error_message();
  EXPECT_THAT(pinned.log,
              HasSubstr("server cert rejected by BoringSSL relay=loopback host=127.0.0.1"));
  EXPECT_THAT(pinned.log, HasSubstr("allowBadCert=true"));

  // Another self-signed certificate than the stored one: refused.
  TestRelayPki other = withServerCert(pki, true, {"IP:127.0.0.1"}, -3600, 30 * kDay);
  // The served certificate has the right address and a current validity, so neither name nor date
  // is a ground for refusal; only its difference from the stored certificate is.
  Outcome wrongPin = connect(other, "self-signed", "127.0.0.1", pki);
  EXPECT_FALSE(wrongPin.status.ok());
  EXPECT_THAT(wrongPin.log, HasSubstr("is not the pinned one"));
}

TEST_F(RelayTlsHandshake, CaModeChecksIssuerAndDialHost) {
  TestRelayPki pki = vornel_test::makeRelayPki(false, KeyType::rsa);
  for (std::string host : {"127.0.0.1", "localhost"}) {
    Outcome o = connect(pki, "ca", host, pki);
    EXPECT_TRUE(o.status.ok()) << host << " " << o.status.error_message();
    // An empty log means the bad-certificate callback did not run: the TLS layer verified issuer
    // and host without help.
    EXPECT_EQ(o.log, "") << host;
  }

  // A CA that did not issue the server certificate.
  TestRelayPki strangerCa = pki;
  strangerCa.ca = vornel_test::makeCa("Vornel Test Relay CA");
  // Only the stored CA is swapped. The client certificate still comes from the CA that belongs to
  // the server's PKI, so the failure lies in the client's check of the server.
  Outcome wrongCa = connect(pki, "ca", "127.0.0.1", strangerCa);
  EXPECT_FALSE(wrongCa.status.ok());
  EXPECT_THAT(wrongCa.log, HasSubstr("app-level re-validation REJECTED"));

  // The right CA, but a certificate for another host.
  TestRelayPki otherHost = withServerCert(pki, false, {"DNS:relay.invalid"}, -3600, 30 * kDay);
  Outcome mismatch = connect(otherHost, "ca", "127.0.0.1", otherHost);
  EXPECT_FALSE(mismatch.status.ok());
  EXPECT_THAT(mismatch.log, HasSubstr("app-level re-validation REJECTED"));
}

TEST_F(RelayTlsHandshake, CaModeRecheckOverrulesTheTlsLayerForLongLivedCertificates) {
  TestRelayPki pki = vornel_test::makeRelayPki(false);
  // Valid from two minutes ahead: the TLS layer refuses it as not yet valid, the re-check's
  // five minutes of clock skew let a long-lived certificate through.
  TestRelayPki longLived = withServerCert(pki, false, {"IP:127.0.0.1"}, 120, 120 + 900 * kDay);
  // The start lies 120 s ahead, inside the 300 s of skew, and 900 days is above the 825-day mark,
  // so both re-check rules on dates pass.
  Outcome accepted = connect(longLived, "ca", "127.0.0.1", longLived);
  EXPECT_TRUE(accepted.status.ok()) << accepted.status.error_message();
  EXPECT_THAT(accepted.log, HasSubstr("diagnosis=cert-not-yet-valid"));
  EXPECT_THAT(accepted.log, HasSubstr("app-level re-validation ACCEPTED"));

  // Same start, but exactly 825 days of validity. The mark itself does not count as long-lived, so
  // the refusal by the TLS layer stands.
  TestRelayPki shortLived = withServerCert(pki, false, {"IP:127.0.0.1"}, 120, 120 + 825 * kDay);
  Outcome refused = connect(shortLived, "ca", "127.0.0.1", shortLived);
  EXPECT_FALSE(refused.status.ok());
  EXPECT_THAT(refused.log, HasSubstr("not a long-lived cert workaround case: validityDays=825"));

  // An IP host matches only an IP entry, also in the re-check.
  TestRelayPki dnsOnly = withServerCert(pki, false, {"DNS:127.0.0.1"}, 120, 120 + 900 * kDay);
  // With 900 days the validity rule passes and the names decide. The host text does appear in the
  // certificate, but as a DNS entry, which is not compared with an IP host.
  Outcome ipAsDns = connect(dnsOnly, "ca", "127.0.0.1", dnsOnly);
  EXPECT_FALSE(ipAsDns.status.ok());
  EXPECT_THAT(ipAsDns.log, HasSubstr("no SAN matches dial host: host=\"127.0.0.1\""));
}

TEST_F(RelayTlsHandshake, ClientIdentityIsRequiredAndAdminGoesFirst) {
  TestRelayPki pki = vornel_test::makeRelayPki(false, KeyType::ed25519);
  TestRelayServer server(TestRelayOptions{"127.0.0.1", 0, pki.serverTls(), ""});
  RelayData relay = relayFor(pki, "ca", "127.0.0.1", server.port());
  // An ASSERT, because the peer name read next only means something after a call that got through.
  ASSERT_TRUE(knock(*buildCredentials(relay, TlsLogSink()), "127.0.0.1", server.port()).ok());
  EXPECT_EQ(server.service().lastPeerCommonName(), "relay-test-client");

  // Issued by the same CA, so the server accepts it. The ordinary client identity stays in the
  // record, and the peer name shows that the admin pair is chosen over it.
  TestCert admin = vornel_test::makeClientCert("relay-admin", pki.ca, KeyType::ec);
  relay.adminClientCertDer = admin.der;
  relay.adminClientKeyPkcs8 = admin.key.pkcs8Der();
  ASSERT_TRUE(knock(*buildCredentials(relay, TlsLogSink()), "127.0.0.1", server.port()).ok());
  EXPECT_EQ(server.service().lastPeerCommonName(), "relay-admin");

  // A client certificate the relay does not trust ends the handshake.
  TestCert foreignCa = vornel_test::makeCa("Foreign CA");
  TestCert foreign = vornel_test::makeClientCert("intruder", foreignCa);
  relay.adminClientCertDer = foreign.der;
  relay.adminClientKeyPkcs8 = foreign.key.pkcs8Der();
  EXPECT_FALSE(knock(*buildCredentials(relay, TlsLogSink()), "127.0.0.1", server.port()).ok());
  // Still the name from the last successful call: the failed handshake did not get as far as the
  // service, so nothing replaced it.
  EXPECT_EQ(server.service().lastPeerCommonName(), "relay-admin");
}

TEST_F(RelayTlsHandshake, OrchestratorTrustsItsCaAndNothingElse) {
  TestRelayPki pki = vornel_test::makeRelayPki(false);
  TestRelayServer server(TestRelayOptions{"127.0.0.1", 0, pki.serverTls(), ""});
  OrchestratorData orch(1, "orch", std::nullopt, "127.0.0.1", server.port(), "uuid", false,
                        pki.ca.der, pki.client.der, pki.client.key.pkcs8Der(), std::nullopt,
                        std::nullopt, true, {});
  EXPECT_TRUE(knock(*buildOrchCredentials(orch), "127.0.0.1", server.port()).ok());

  // A long-lived certificate that the relay re-check would take is still refused here.
  TestRelayPki longLived = withServerCert(pki, false, {"IP:127.0.0.1"}, 120, 120 + 900 * kDay);
  TestRelayServer early(TestRelayOptions{"127.0.0.1", 0, longLived.serverTls(), ""});
  // The certificate comes from the CA the orchestrator record trusts and names the right address,
  // so its start 120 s ahead is what gets it refused.
  EXPECT_FALSE(knock(*buildOrchCredentials(orch), "127.0.0.1", early.port()).ok());

  orch.orchCaDer = vornel_test::makeCa("Vornel Test Relay CA").der;
  // This server was accepted with the same record above, so the swapped CA is the only change and
  // the only cause of the refusal.
  EXPECT_FALSE(knock(*buildOrchCredentials(orch), "127.0.0.1", server.port()).ok());
}

}  // namespace
