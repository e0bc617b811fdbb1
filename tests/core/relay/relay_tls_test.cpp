/*
 * Checks, without any network, how stored relay and orchestrator certificates turn into channel
 * credentials and how a refused server certificate gets its second opinion. Records are filled
 * with certificates generated on the spot; buildCredentials picks plaintext or mTLS from the mode,
 * and the mTLS path also writes an invariants block to the log. The bad-certificate callback logs
 * a diagnosis, then compares against the pinned certificate in self-signed mode or asks the
 * application-level re-check in ca mode. Callback and re-check take the time from outside, so
 * their results depend on kNow and not on the clock. Tests that read the Qt log must create their
 * QlogCapture before the call that logs.
 */
#include "core/relay/relay_tls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <functional>
#include <thread>

#include "core/data/records/orchestrator_data.h"
#include "core/qt_test_app.h"
#include "core/data/records/relay_data.h"
#include "core/qlog_capture.h"
#include "core/relay/cert_reports.h"
#include "core/relay/pem_codec.h"
#include "core/relay/relay_bad_certificate_callback.h"
#include "core/relay/relay_cert_revalidation.h"
#include "core/relay/tls_log_lines.h"
#include "relay/test_certificates.h"

namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using vornel_test::CertSpec;
using vornel_test::KeyType;
using vornel_test::TestCert;
using vornel_test::TestKey;
using namespace std::chrono_literals;

// A fixed "now": 2030-06-01T00:00:00Z.
const TlsTime kNow = std::chrono::system_clock::from_time_t(1906502400);

// An empty optional stands for a record whose mode was not set. The relay id is left unset too, so
// tests that depend on it have to fill it in.
RelayData makeRelay(std::optional<std::string> mode) {
  RelayData relay(9, "north", "relay.example", 7443, "secret-token", 60, "user-1",
                  std::string("North"));
  relay.tlsMode = std::move(mode);
  return relay;
}

// The context holds its PEM as bytes while derToPem gives a string; this brings both to one type
// for comparison.
std::string text(const DerBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

using LogLines = vornel_test::TlsLogLines;

// Every entry ends in a newline, so a pattern such as "= false\n" also proves that the value ends
// there and is not just a prefix.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// --- modes and material ----------------------------------------------------------------------

TEST(RelayTls, PlaintextModesNeedNoMaterialEvenWhenCertificatesAreStored) {
  vornel_test::QlogCapture capture;
  // No mode, an empty mode and "insecure" are the three spellings of plaintext; the loop holds
  // them to identical results.
  for (std::optional<std::string> mode :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("insecure")}) {
    RelayData relay = makeRelay(mode);
    // These three bytes are not a certificate. Credentials must still be built, which shows that
    // the plaintext path does not depend on stored material being usable.
    relay.serverCertDer = DerBytes{1, 2, 3};
    EXPECT_FALSE(relayUsesMtls(relay));
    auto credentials = buildCredentials(relay);
    EXPECT_FALSE(credentials->secure());
    EXPECT_EQ(credentials->authority(), "relay.example");
    EXPECT_EQ(dynamic_cast<MtlsChannelCredentials*>(credentials.get()), nullptr);
  }
  EXPECT_TRUE(relayUsesMtls(makeRelay("self-signed")));
  EXPECT_TRUE(relayUsesMtls(makeRelay("ca")));
}

// Mode names are compared exactly, including case: "CA" and "Insecure" are unknown although "ca"
// and "insecure" are valid. A mistyped mode has to stop the connect, since treating it as
// plaintext would silently drop encryption.
TEST(RelayTls, UnknownModeIsRefusedNamingTheModeNeverPlaintext) {
  vornel_test::QlogCapture capture;
  for (std::string mode : {"tls", "CA", "self_signed", "Insecure"}) {
    RelayData relay = makeRelay(mode);
    // False here does not mean plaintext: relayUsesMtls also answers false for an unknown mode.
    // Only buildCredentials tells the two apart, by throwing.
    EXPECT_FALSE(relayUsesMtls(relay));
    try {
      buildCredentials(relay);
      // Reached only when nothing was thrown, so a mode that slips through fails the test instead
      // of passing it quietly.
      ADD_FAILURE() << "mode " << mode << " gave credentials";
    } catch (const RelayTlsStateError& e) {
      EXPECT_THAT(e.what(), HasSubstr("\"" + mode + "\"")) << mode;
    }
  }
}

TEST(RelayTls, MissingMaterialFailsWithTrustedMaterialFirst) {
  vornel_test::QlogCapture capture;
  TestCert ca = vornel_test::makeCa("Test CA");
  TestCert client = vornel_test::makeClientCert("relay-1", ca);
  struct Case {
    const char* mode;
    // Each case starts from a relay without certificates and adds just what fill stores. Together
    // they fix the order of the checks: with everything missing, the trusted certificate is the
    // one reported.
    std::function<void(RelayData&)> fill;
    const char* message;
  } cases[] = {
      {"ca", [](RelayData&) {}, "Relay is missing trusted certificate material for TLS mode ca"},
      {"self-signed", [&](RelayData& r) { r.caCertDer = ca.der; },
       "Relay is missing trusted certificate material for TLS mode self-signed"},
      {"ca",
       [&](RelayData& r) {
         // A certificate without its key is as incomplete as a key without its certificate, which
         // the last case covers; both give the same message.
         r.caCertDer = ca.der;
         r.clientCertDer = client.der;
       },
       "Relay is missing client certificate material for mTLS"},
      {"ca",
       [&](RelayData& r) {
         // An empty byte vector counts as missing, just like an unset optional. The client
         // certificate is present but the trusted material is still complained about first.
         r.caCertDer = DerBytes{};
         r.clientCertDer = client.der;
       },
       "Relay is missing trusted certificate material for TLS mode ca"},
      {"self-signed",
       [&](RelayData& r) {
         r.serverCertDer = ca.der;
         r.clientKeyPkcs8 = client.key.pkcs8Der();
       },
       "Relay is missing client certificate material for mTLS"},
  };
  for (const Case& c : cases) {
    RelayData relay = makeRelay(c.mode);
    c.fill(relay);
    // Given a plain string, ThrowsMessage compares the whole message, so any change of wording
    // shows up here.
    EXPECT_THAT([&] { buildCredentials(relay); },
                ::testing::ThrowsMessage<RelayTlsStateError>(c.message))
        << c.message;
  }

  // The orchestrator has a CA and a client certificate but no key, so again half an identity is
  // refused.
  OrchestratorData orch(1, "orch", std::nullopt, "orch.example", 9443, "uuid", false, ca.der,
                        client.der, std::nullopt, std::nullopt, std::nullopt, true, {});
  EXPECT_THAT([&] { buildOrchCredentials(orch); }, ::testing::ThrowsMessage<RelayTlsStateError>(
                                                       "Orchestrator has no client credentials"));
}

TEST(RelayTls, ContextTakesTrustAnchorByModeAndAdminIdentityFirst) {
  vornel_test::QlogCapture capture;
  TestCert ca = vornel_test::makeCa("Test CA");
  TestCert server = vornel_test::makeServerCert("relay-1", {"DNS:relay.example"}, &ca);
  TestCert client = vornel_test::makeClientCert("relay-1", ca);
  TestCert admin = vornel_test::makeClientCert("admin", ca);

  // CA and server certificate are both stored, so the trusted PEM below shows which one the mode
  // selects. In ca mode it must be the CA, even though a server certificate is at hand.
  RelayData relay = makeRelay("ca");
  relay.caCertDer = ca.der;
  relay.serverCertDer = server.der;
  relay.clientCertDer = client.der;
  relay.clientKeyPkcs8 = client.key.pkcs8Der();
  auto context = buildMtlsContext(relay);
  // System roots stay out: only the stored certificate may vouch for the relay.
  EXPECT_FALSE(context->withTrustedRoots);
  EXPECT_EQ(context->alpnProtocols, (std::vector<std::string>{"grpc-exp", "h2"}));
  EXPECT_EQ(text(context->trustedCertificatePem), derToPem(ca.der, "CERTIFICATE"));
  EXPECT_EQ(text(context->certificateChainPem), derToPem(client.der, "CERTIFICATE"));
  EXPECT_EQ(text(context->privateKeyPem), derToPem(client.key.pkcs8Der(), "PRIVATE KEY"));

  // Same record, other mode: the anchor moves from the CA to the server certificate. The admin
  // certificate goes in at the same time, so this one context shows both choices.
  relay.tlsMode = "self-signed";
  relay.adminClientCertDer = admin.der;  // without an admin key: paired with the client key
  context = buildMtlsContext(relay);
  EXPECT_EQ(text(context->trustedCertificatePem), derToPem(server.der, "CERTIFICATE"));
  EXPECT_EQ(text(context->certificateChainPem), derToPem(admin.der, "CERTIFICATE"));
  EXPECT_EQ(text(context->privateKeyPem), derToPem(client.key.pkcs8Der(), "PRIVATE KEY"));

  // Certificate and key are chosen separately, each preferring the admin value. Once the admin key
  // is stored too, the pair belongs together again.
  relay.adminClientKeyPkcs8 = admin.key.pkcs8Der();
  EXPECT_EQ(text(buildMtlsContext(relay)->privateKeyPem),
            derToPem(admin.key.pkcs8Der(), "PRIVATE KEY"));

  auto credentials = buildCredentials(relay, TlsLogSink());
  ASSERT_TRUE(credentials->secure());
  auto* mtls = dynamic_cast<MtlsChannelCredentials*>(credentials.get());
  // Must be an ASSERT, because the pointer is dereferenced right after it.
  ASSERT_NE(mtls, nullptr);
  EXPECT_EQ(mtls->authority(), "relay.example");
  EXPECT_NE(mtls->grpcCredentials(), nullptr);
}

// TLS callbacks can run on threads other than the one that built the channel. The sink therefore
// remembers the worker it was made in and posts lines there, and they appear once that worker
// handles its events.
TEST(TlsLogSink, HandshakeLinesLandInTheWorkerThatBuiltTheChannel) {
  vornel_test::QlogCapture capture;
  vornel_test::qtApp();
  {
    TlsLogSink sink = TlsLogSink::forCurrentWorker();
    // Joining first makes sure the warning has already been issued, so the empty capture checked
    // next proves it was queued and not merely late.
    std::thread([&] { sink.warning("[RLY] from the handshake thread"); }).join();
    EXPECT_TRUE(capture.lines().empty());  // posted, not written from the other thread
    // No event loop runs in this test, so the posted line has to be delivered by hand on this
    // thread.
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_THAT(capture.lines()[0],
                AllOf(StartsWith("[WARNING]"), HasSubstr("[RLY] from the handshake thread")));
  }
  // Outside an event loop, deferred deletes are carried out only when asked for by type. This runs
  // any that remain once the sink is out of scope.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// --- invariants block ------------------------------------------------------------------------

TEST(RelayTlsInvariants, MismatchedKeyAndForeignClientNameAreReported) {
  vornel_test::QlogCapture capture;
  TestCert ca = vornel_test::makeCa("Test CA");
  // The common name relay-other differs on purpose from the relay id relay-1 set below, while the
  // key belongs to the certificate. That separates the name warning from the key mismatch.
  TestCert client = vornel_test::makeClientCert("relay-other", ca, KeyType::ec);
  TestCert admin = vornel_test::makeClientCert("admin", ca, KeyType::ec);

  RelayData relay = makeRelay("ca");
  relay.relayId = "relay-1";
  relay.caCertDer = ca.der;
  relay.clientCertDer = client.der;
  relay.clientKeyPkcs8 = client.key.pkcs8Der();

  // Relay client identity named for another relay: a warning; its key matches.
  auto credentials = buildCredentials(relay, TlsLogSink());
  std::string log = joined(capture.lines());
  EXPECT_THAT(log, HasSubstr("[RLY] TLS: local certificate material for connect\nrelay: north\n"));
  ASSERT_TRUE(credentials->secure());
  // The expected text is one unbroken block, so order and alignment of the fields count as well.
  // The certificate's public key hash and the one taken from the private key are both computed
  // from the same key, hence pubKeyMatch = true. The text stops after 0x because the context id
  // differs from run to run.
  EXPECT_THAT(log, HasSubstr("[RLY] TLS invariants\n"
                             "  relay.dbid           = 9\n"
                             "  relay.name           = north\n"
                             "  relayId              = relay-1\n"
                             "  relayClass           = (none)\n"
                             "  tlsMode              = ca\n"
                             "  endpoint             = relay.example:7443\n"
                             "  tlsAuthority         = relay.example\n"
                             "  trustedCertSha256    = " +
                             sha256FingerprintHex(ca.der) +
                             "\n"
                             "  clientCertSha256     = " +
                             sha256FingerprintHex(client.der) +
                             "\n"
                             "  clientCertCN         = relay-other\n"
                             "  clientKeyDerSha256   = " +
                             sha256FingerprintHex(client.key.pkcs8Der()) +
                             "\n"
                             "  clientCertSpkiSha256 = " +
                             sha256FingerprintHex(client.key.publicKeyBits()) +
                             "\n"
                             "  clientKeyPubSha256   = " +
                             sha256FingerprintHex(client.key.publicKeyBits()) +
                             "\n"
                             "  clientKeyAlgorithm   = 1.2.840.10045.2.1\n"
                             "  pubKeyMatch          = true\n"
                             "  identitySource       = relay-client-cert\n"
                             "  securityContextId    = 0x"));
  EXPECT_THAT(log, HasSubstr("[RLY] TLS INVARIANT WARN: clientCertCN (relay-other) != relayId "
                             "(relay-1). Cache/pool may have mixed credentials from different "
                             "relays."));
  EXPECT_THAT(log, Not(HasSubstr("INVARIANT FAIL")));

  // An admin certificate without its key is paired with the relay client key: the connect
  // goes ahead, the mismatch is logged as an error, the CN warning does not apply.
  Qlog::clearLogList();
  // The name admin is not relay-1 either, yet no name warning may follow: that check is meant for
  // the relay's own client certificate, and identitySource now says admin-client-cert.
  relay.adminClientCertDer = admin.der;
  EXPECT_NO_THROW(buildCredentials(relay, TlsLogSink()));
  log = joined(capture.lines());
  EXPECT_THAT(log, HasSubstr("  pubKeyMatch          = false\n"));
  EXPECT_THAT(log, HasSubstr("  identitySource       = admin-client-cert\n"));
  // Names both hashes, the admin key's from the certificate and the client key's from the private
  // key, so the log alone shows which two were paired.
  EXPECT_THAT(log, HasSubstr("[RLY] TLS INVARIANT FAIL: client cert SPKI does NOT match private "
                             "key SPKI (certSpki=" +
                             sha256FingerprintHex(admin.key.publicKeyBits()) +
                             " keyPub=" + sha256FingerprintHex(client.key.publicKeyBits()) +
                             "). mTLS handshake will fail with a key/cert mismatch."));
  EXPECT_THAT(log, Not(HasSubstr("INVARIANT WARN")));
}

// For RSA and Ed25519 keys the log finds no embedded public key, so there is nothing to compare
// with the certificate. That must read as undecided, neither a match nor a failure.
TEST(RelayTlsInvariants, KeysWithoutEmbeddedPublicKeyAndBrokenMaterial) {
  vornel_test::QlogCapture capture;
  TestCert ca = vornel_test::makeCa("Test CA");
  for (KeyType type : {KeyType::rsa, KeyType::ed25519}) {
    // Cleared on each round; otherwise lines from the RSA round could satisfy the checks for
    // Ed25519.
    Qlog::clearLogList();
    TestCert client = vornel_test::makeClientCert("relay-1", ca, type);
    RelayData relay = makeRelay("ca");
    relay.relayId = "relay-1";
    relay.caCertDer = ca.der;
    relay.clientCertDer = client.der;
    relay.clientKeyPkcs8 = client.key.pkcs8Der();
    // Calls the logger directly with a default context, so no credentials need to be built.
    logRelayTlsInvariants(relay, SecurityContext());
    std::string log = joined(capture.lines());
    EXPECT_THAT(log, HasSubstr("  clientKeyPubSha256   = (none)\n"));
    EXPECT_THAT(log, HasSubstr("  pubKeyMatch          = (not-embedded-in-key)\n"));
    // The block's title has "invariants" in lower case, so this matches only the WARN and FAIL
    // lines. The common name equals the relay id here, which rules out the name warning too.
    EXPECT_THAT(log, Not(HasSubstr("INVARIANT")));
  }

  Qlog::clearLogList();
  RelayData broken = makeRelay("self-signed");
  // Both values are cut short: the header announces three bytes of content, or five for the key,
  // and one follows. The logger has to put a placeholder in each affected field and carry on
  // without throwing.
  broken.clientCertDer = DerBytes{0x30, 0x03, 0x01};
  broken.clientKeyPkcs8 = DerBytes{0x30, 0x05, 0x02};
  logRelayTlsInvariants(broken, SecurityContext());
  std::string log = joined(capture.lines());
  EXPECT_THAT(log, HasSubstr("  trustedCertSha256    = (none)\n"));
  EXPECT_THAT(log, HasSubstr("  clientCertCN         = (unknown)\n"));
  EXPECT_THAT(log, HasSubstr("  clientCertSpkiSha256 = (none)\n"));
  EXPECT_THAT(log, HasSubstr("  clientKeyAlgorithm   = (parse-error)\n"));
}

// --- name matching ---------------------------------------------------------------------------

TEST(RelayTlsNames, SubjectAltNameMatch) {
  struct Case {
    // The rows fix these rules: a wildcard covers exactly one non-empty label, so *.example.org
    // takes a.example.org but neither a.b.example.org nor example.org; case is ignored; DNS and IP
    // entries do not stand in for each other. The type ends at the first colon, which keeps IPv6
    // addresses whole. Entries of other types or without a colon are passed over, and later ones
    // still count.
    std::vector<std::string> sans;
    std::string host;
    bool match;
  } cases[] = {
      {{"DNS:*.example.org"}, "a.example.org", true},
      {{"DNS:*.example.org"}, "A.Example.ORG", true},
      {{"DNS:*.example.org"}, "a.b.example.org", false},
      {{"DNS:*.example.org"}, "example.org", false},
      {{"DNS:*.example.org"}, ".example.org", false},
      {{"DNS:Relay.Example"}, "relay.example", true},
      {{"DNS:10.0.0.5"}, "10.0.0.5", false},
      {{"IP:10.0.0.5"}, "10.0.0.5", true},
      {{"IP:10.0.0.5"}, "10.0.0.6", false},
      {{"IP:relay.example"}, "relay.example", false},
      {{"IP:2001:db8:0:0:0:0:0:1"}, "2001:DB8:0:0:0:0:0:1", true},
      {{"noseparator", "URI:https://relay.example"}, "relay.example", false},
      {{"URI:x", "DNS:relay.example"}, "relay.example", true},
      {{}, "relay.example", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanMatchesHost(c.sans, c.host), c.match)
        << c.host << " " << ::testing::PrintToString(c.sans);
  }
  // Accepts dotted IPv4 up to 255 per part as well as shortened IPv6 forms.
  for (std::string ip : {"10.0.0.5", "0.0.0.0", "255.255.255.255", "::1", "fe80::1"}) {
    EXPECT_TRUE(isIpLiteral(ip)) << ip;
  }
  // Each of these breaks one rule: too few or too many parts, a value of 256, an empty part,
  // letters, a sign, or no text at all. What fails here is a host name, and so is matched against
  // DNS entries.
  for (std::string host : {"relay.example", "10.0.0", "10.0.0.256", "1.2.3.4.5", "1..2.3",
                           "a.b.c.d", "1.2.3.-4", ""}) {
    EXPECT_FALSE(isIpLiteral(host)) << host;
  }
}

// --- application-level re-check --------------------------------------------------------------

struct RecheckWorld {
  // One CA and one ca-mode relay that trusts it. Tests change relay.host to vary the dial host,
  // which takes effect at once because check passes the current record each time.
  TestCert ca = vornel_test::makeCa("Test CA");
  RelayData relay = makeRelay("ca");
  RecheckWorld() { relay.caCertDer = ca.der; }

  // A null issuer means the CA of this struct. With makeServerCert the same null gives a
  // self-signed certificate, so the two must not be mixed up.
  TestCert serverCert(std::vector<std::string> sans = {"DNS:relay.example", "IP:10.0.0.5"},
                      std::string eku = "serverAuth", const TestCert* issuer = nullptr) {
    CertSpec spec;
    spec.subject = {{"CN", "relay-1"}};
    spec.subjectAltNames = std::move(sans);
    spec.extendedKeyUsage = std::move(eku);
    return vornel_test::makeCert(spec, TestKey::generate(KeyType::ec), issuer ? issuer : &ca);
  }
  AppRevalidationVerdict check(const DerBytes& der, TlsTime notBefore, TlsTime notAfter) {
    // The re-check takes the expiry before the start, the reverse of this helper's own order; both
    // have the same type, so the compiler would not notice a swap. The dates are passed beside the
    // DER, which lets one certificate be tried with many validity periods.
    return appLevelRevalidate(kNow, der, notAfter, notBefore, relay);
  }
};

TEST(AppLevelRevalidate, AcceptsOnlyLongLivedCertificatesForTheDialHost) {
  RecheckWorld w;
  const TestCert good = w.serverCert();
  const TlsTime start = kNow - 24h;
  const auto days = [](int n) { return std::chrono::hours(24 * n); };

  // The smallest accepted length: 826 days passes and 825, just below, does not. Start is a day
  // before kNow, so the date checks have no say in either result.
  AppRevalidationVerdict ok = w.check(good.der, start, start + days(826));
  EXPECT_TRUE(ok.accepted);
  EXPECT_EQ(ok.reason,
            "long-lived-cert, issuerDN=trusted, validity-ok, SAN-host-match, EKU-serverAuth-ok");
  EXPECT_EQ(w.check(good.der, start, start + days(825)).reason,
            "not a long-lived cert workaround case: validityDays=825");

  // Clock skew of 300 s either way.
  EXPECT_TRUE(w.check(good.der, kNow + 299s, kNow + 299s + days(900)).accepted);
  // One second beyond the skew: kNow + 301 s is 00:05:01, and the message gives that time next to
  // the current one. At 299 s the same certificate was accepted.
  EXPECT_EQ(w.check(good.der, kNow + 301s, kNow + 301s + days(900)).reason,
            "peer not yet valid: notBefore=2030-06-01T00:05:01Z now=2030-06-01T00:00:00Z");
  // The mirror case at the other end: expired 299 s ago still passes, 301 s ago does not. The 900
  // days keep the length rule satisfied in both.
  EXPECT_TRUE(w.check(good.der, kNow - 299s - days(900), kNow - 299s).accepted);
  EXPECT_EQ(w.check(good.der, kNow - 301s - days(900), kNow - 301s).reason,
            "peer expired: notAfter=2030-05-31T23:54:59Z now=2030-06-01T00:00:00Z");

  // An IP host matches only an IP entry.
  w.relay.host = "10.0.0.5";
  EXPECT_TRUE(w.check(good.der, start, start + days(900)).accepted);
  // Neither entry fits this host; the message lists every name in the certificate so the log shows
  // what would have matched.
  w.relay.host = "other.example";
  EXPECT_EQ(
      w.check(good.der, start, start + days(900)).reason,
      "no SAN matches dial host: host=\"other.example\" sans=[DNS:relay.example, IP:10.0.0.5]");
}

TEST(AppLevelRevalidate, RefusesWhatTheTrustAnchorDidNotIssue) {
  RecheckWorld w;
  const TlsTime start = kNow - 24h;
  // A thousand days around kNow satisfies the length and date rules, so each refusal below comes
  // from the anchor, the issuer, the signature or the key usage.
  const TlsTime end = start + std::chrono::hours(24 * 1000);

  RelayData noAnchor = w.relay;
  noAnchor.caCertDer.reset();
  noAnchor.serverCertDer = w.ca.der;  // the server certificate is no anchor in "ca" mode
  EXPECT_EQ(appLevelRevalidate(kNow, w.serverCert().der, end, start, noAnchor).reason,
            "no trust anchor stored for relay");

  // An empty sequence is well-formed DER but holds no certificate. Only the start of the message
  // is compared, since the rest describes the parse error.
  EXPECT_THAT(w.check(DerBytes{0x30, 0x00}, start, end).reason,
              StartsWith("peer cert parse failed: "));
  RelayData badAnchor = w.relay;
  badAnchor.caCertDer = DerBytes{0x30, 0x01};
  EXPECT_THAT(appLevelRevalidate(kNow, w.serverCert().der, end, start, badAnchor).reason,
              StartsWith("trust anchor parse failed: "));

  TestCert other = vornel_test::makeCa("Other CA");
  // The issuer's name is compared before the signature, so a certificate from a differently named
  // CA is reported with both names.
  EXPECT_EQ(
      w.check(w.serverCert({"DNS:relay.example"}, "serverAuth", &other).der, start, end).reason,
      "issuer DN mismatch: peer.issuer=\"O=Vornel Test, CN=Other CA\" "
      "trusted.subject=\"O=Vornel Test, CN=Test CA\"");

  // Same name, another key: only the signature tells them apart.
  TestCert impostor = vornel_test::makeCa("Test CA");
  // The impostor's name equals that of the stored CA, so the name comparison passes and the
  // refusal has to come from verifying the signature with the stored CA's key.
  EXPECT_THAT(
      w.check(w.serverCert({"DNS:relay.example"}, "serverAuth", &impostor).der, start, end).reason,
      StartsWith("signature check failed"));

  // A certificate meant only for clients must not identify a server, even when the right CA issued
  // it for the right host.
  EXPECT_EQ(w.check(w.serverCert({"DNS:relay.example"}, "clientAuth").der, start, end).reason,
            "EKU does not include serverAuth: eku=[clientAuth]");
  EXPECT_TRUE(w.check(w.serverCert({"DNS:relay.example"}, "").der, start, end).accepted);

  // In "self-signed" mode the stored server certificate is the anchor.
  RelayData pinned = makeRelay("self-signed");
  CertSpec spec;
  spec.subject = {{"CN", "relay-1"}};
  spec.subjectAltNames = {"DNS:relay.example"};
  // Made without an issuer, so it signs itself. As its own anchor it meets both the issuer name
  // and the signature check.
  TestCert selfSigned = vornel_test::makeCert(spec, TestKey::generate(KeyType::ed25519));
  pinned.serverCertDer = selfSigned.der;
  EXPECT_TRUE(appLevelRevalidate(kNow, selfSigned.der, end, start, pinned).accepted);
}

// --- bad-certificate callback ----------------------------------------------------------------

PresentedCertificate presentedOf(const TestCert& cert, TlsTime notBefore, TlsTime notAfter) {
  // Replaces only the dates, so tests can place the validity anywhere around kNow. DER bytes and
  // fingerprint remain those of the real certificate.
  PresentedCertificate p = PresentedCertificate::fromDer(cert.der);
  p.notBefore = notBefore;
  p.notAfter = notAfter;
  return p;
}

TEST(RelayBadCertificateCallback, DiagnosesTheRefusal) {
  TestCert cert = vornel_test::makeServerCert("relay-1", {"DNS:relay.example"}, nullptr);
  RelayData relay = makeRelay("ca");
  relay.relayId = "relay-1";
  relay.caCertDer = cert.der;
  struct Case {
    // The rows also fix the order of the diagnoses: dates come first, then a common name equal to
    // the authority, then one equal to the relay id. The first two rows have the name relay-1,
    // which equals the relay id, and are still reported by date. In the first, expiry 72 h before
    // kNow gives "3d past".
    std::string subject;
    TlsTime notBefore, notAfter;
    std::string diagnosis;
  } cases[] = {
      {"/CN=relay-1", kNow - 100h, kNow - 72h,
       "diagnosis=cert-expired (3d past, expired 2030-05-29T00:00:00Z)"},
      {"/CN=relay-1", kNow + 1h, kNow + 100h,
       "diagnosis=cert-not-yet-valid (valid from 2030-06-01T01:00:00Z)"},
      {"/O=x/CN=relay.example", kNow - 1h, kNow + 1h,
       "diagnosis=cn-authority-match-but-rejected: CN matches authority; rejection is probably "
       "CA chain, key usage, or SAN/CN rules"},
      {"/O=x/CN=relay-1", kNow - 1h, kNow + 1h,
       "diagnosis=cn-relayid-authority-host: CN matches relayId while authority is host/IP; "
       "normal for relay certs, SAN may still be correct but cannot be inspected here"},
      {"/O=x/CN=stranger", kNow - 1h, kNow + 1h,
       "diagnosis=authority-mismatch-or-chain-failed: authority=relay.example certCN=stranger"},
      {"/O=x", kNow - 1h, kNow + 1h,
       "diagnosis=authority-mismatch-or-chain-failed: authority=relay.example certCN=(none)"},
  };
  for (const Case& c : cases) {
    LogLines log;
    // The last argument is the clock, fixed at kNow so the dates in the diagnosis are exact.
    RelayBadCertificateCallback callback(relay, false, log.sink(), [] { return kNow; });
    PresentedCertificate presented = presentedOf(cert, c.notBefore, c.notAfter);
    // Overwrites the parsed subject only, so a single certificate serves all rows. The diagnosis
    // reads this field and not the DER, which still says relay-1.
    presented.subject = c.subject;
    EXPECT_FALSE(callback(presented, "relay.example"));  // short-lived: the refusal stands
    EXPECT_THAT(log.all(), HasSubstr(c.diagnosis));
  }
}

TEST(RelayBadCertificateCallback, LogsTheCertificateAndPinsInSelfSignedMode) {
  TestCert cert = vornel_test::makeServerCert("relay-1", {"DNS:relay.example"}, nullptr);
  RelayData relay = makeRelay("self-signed");
  relay.serverCertDer = cert.der;
  // From 24 h before to 48 h after kNow is 72 h, hence validityDays=3 in the expected line.
  PresentedCertificate presented = presentedOf(cert, kNow - 24h, kNow + 48h);

  LogLines log;
  RelayBadCertificateCallback callback(relay, true, log.sink(), [] { return kNow; });
  EXPECT_TRUE(callback.allowBadCert());
  // Three days of validity and an unlisted address would both fail the application-level re-check.
  // The pin accepts them all the same, because in this mode equality with the stored certificate
  // decides.
  EXPECT_TRUE(callback(presented, "10.1.2.3"));
  const std::string fp = sha256FingerprintHex(cert.der);
  // Contains compares a complete entry here, so the whole line is fixed. The host comes from the
  // argument of the call, while authority and dialHost come from the relay record.
  EXPECT_THAT(log.lines,
              Contains("WARNING [RLY] TLS: server cert rejected by BoringSSL relay=north "
                       "host=10.1.2.3 authority=relay.example dialHost=relay.example "
                       "tlsMode=self-signed relayId=(none) subject=/O=Vornel Test/CN=relay-1 "
                       "issuer=/O=Vornel Test/CN=relay-1 sha256=" +
                       fp +
                       " valid=2030-05-31T00:00:00Z..2030-06-03T00:00:00Z validityDays=3 "
                       "now=2030-06-01T00:00:00Z allowBadCert=true "
                       "diagnosis=authority-mismatch-or-chain-failed: authority=relay.example "
                       "certCN=relay-1; the exact cause cannot be told from the certificate "
                       "object"));
  EXPECT_THAT(log.lines, Contains("WARNING [RLY] TLS: presented server certificate details for "
                                  "relay north\n" +
                                  x509CertificateDetailsFromPeer(presented)));

  // One byte off is another certificate.
  PresentedCertificate changed = presented;
  // Only the raw bytes change; subject, issuer and dates in the struct stay as they were. A
  // refusal thus proves that the pin compares the full DER and not the parsed fields.
  changed.der.back() ^= 0x01;
  LogLines refused;
  // A new callback with its own log, so the error line cannot be confused with output from the
  // accepted call.
  RelayBadCertificateCallback strict(relay, true, refused.sink(), [] { return kNow; });
  EXPECT_FALSE(strict(changed, "relay.example"));
  EXPECT_THAT(refused.all(), HasSubstr("ERROR [RLY] TLS: presented server certificate is not the "
                                       "pinned one relay=north sha256=" +
                                       sha256FingerprintHex(changed.der)));
}

TEST(RelayBadCertificateCallback, CaModeAsksTheApplicationLevelRecheck) {
  RecheckWorld w;
  TestCert good = w.serverCert();
  LogLines log;
  RelayBadCertificateCallback callback(w.relay, false, log.sink(), [] { return kNow; });
  // The period runs from one day before kNow to 900 days after it, 901 days in all, and is
  // therefore long-lived.
  EXPECT_TRUE(callback(presentedOf(good, kNow - 24h, kNow + 24h * 900), "relay.example"));
  EXPECT_THAT(log.all(),
              HasSubstr("INFO [RLY] TLS: app-level re-validation ACCEPTED relay=north sha256=" +
                        sha256FingerprintHex(good.der) +
                        " reason=long-lived-cert, issuerDN=trusted, validity-ok, SAN-host-match, "
                        "EKU-serverAuth-ok. BoringSSL likely rejected"));

  LogLines refused;
  RelayBadCertificateCallback strict(w.relay, false, refused.sink(), [] { return kNow; });
  // Same certificate and host with a shorter period: 800 days plus the day already past makes 801,
  // under the 826 needed. The verdict's reason is carried into the error line.
  EXPECT_FALSE(strict(presentedOf(good, kNow - 24h, kNow + 24h * 800), "relay.example"));
  EXPECT_THAT(refused.all(),
              HasSubstr("ERROR [RLY] TLS: app-level re-validation REJECTED relay=north sha256=" +
                        sha256FingerprintHex(good.der) +
                        " reason=not a long-lived cert workaround case: validityDays=801"));
}

}  // namespace
