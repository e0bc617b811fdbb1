/*
 * Builds the TLS credentials of relay and orchestrator channels from the DER certificates and keys
 * in their records. For a relay, buildCredentials resolves the mode and either returns plaintext
 * credentials at once or logs a certificate report, converts the material to PEM in a
 * SecurityContext, logs the invariants and attaches the bad certificate callback. Orchestrators
 * have no mode to choose and get a callback that accepts nothing. In both paths an empty byte
 * field counts as missing, and missing material throws before any credentials exist.
 */
#include "core/relay/relay_tls.h"

#include <cstdint>
#include <cstdio>

#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/relay/cert_reports.h"
#include "core/relay/pem_codec.h"
#include "core/relay/relay_bad_certificate_callback.h"
#include "core/relay/x509_decoder.h"
#include "core/utilz/qlog.h"

namespace {

// Folds an empty field into nullopt, so callers test one condition and the choice between admin
// and relay identity can fall back on a blank field.
std::optional<DerBytes> present(const std::optional<DerBytes>& bytes) {
  if (bytes && !bytes->empty()) return bytes;
  return std::nullopt;
}

// Any mode other than "ca", even an absent one, selects the server certificate, so the mode must
// be validated elsewhere. The result refers into `relay` and lives no longer than it.
const std::optional<DerBytes>& trustedDer(const RelayData& relay) {
  return relay.tlsMode == "ca" ? relay.caCertDer : relay.serverCertDer;
}

std::string fingerprintOrNone(const std::optional<DerBytes>& bytes) {
  return bytes ? sha256FingerprintHex(*bytes) : "(none)";
}

// All three parameters have the same type, so swapped arguments would still compile; keep the
// order trusted, certificate, key. The "PRIVATE KEY" label denotes PKCS#8, so the key bytes must
// have that form.
std::unique_ptr<SecurityContext> contextOf(const DerBytes& trusted, const DerBytes& cert,
                                           const DerBytes& key) {
  auto context = std::make_unique<SecurityContext>();
  context->trustedCertificatePem = pemBytes(trusted, "CERTIFICATE");
  context->certificateChainPem = pemBytes(cert, "CERTIFICATE");
  context->privateKeyPem = pemBytes(key, "PRIVATE KEY");
  return context;
}

// Falls back from the first common name to the whole subject text. A decoding exception becomes
// "(unknown)", so that logRelayTlsInvariants can still print its other lines.
std::string commonNameOrSubject(const std::optional<DerBytes>& cert) {
  if (!cert) return "(unknown)";
  try {
    std::optional<std::string> cn = firstSubjectCommonName(*cert);
    return cn ? *cn : decodeX509Der(*cert).subject;
  } catch (const std::exception&) {
    return "(unknown)";
  }
}

std::string hexId(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(uintptr_t(p)));
  return text;
}

}  // namespace

// The comparison is exact and case-sensitive: "CA" or "Insecure" throws instead of being taken for
// a near match.
RelayTlsMode relayTlsMode(const RelayData& relay) {
  if (!relay.tlsMode || relay.tlsMode->empty() || *relay.tlsMode == "insecure") {
    return RelayTlsMode::plaintext;
  }
  if (*relay.tlsMode == "self-signed") return RelayTlsMode::selfSigned;
  if (*relay.tlsMode == "ca") return RelayTlsMode::ca;
  throw RelayTlsStateError("Unknown TLS mode \"" + *relay.tlsMode + "\" for relay " + relay.name +
                           "; refusing to connect without TLS");
}

// Does not throw for an unknown mode but returns false, so false alone does not prove that the
// relay is plaintext.
bool relayUsesMtls(const RelayData& relay) {
  return relay.tlsMode == "self-signed" || relay.tlsMode == "ca";
}

std::optional<DerBytes> relayClientCertDer(const RelayData& relay) {
  if (auto admin = present(relay.adminClientCertDer)) return admin;
  return present(relay.clientCertDer);
}

// Falls back independently of the certificate: an admin certificate stored with an empty admin key
// is paired with the relay client key. The pubKeyMatch line of the invariants log shows whether
// the chosen two belong together.
std::optional<DerBytes> relayClientKeyPkcs8(const RelayData& relay) {
  if (auto admin = present(relay.adminClientKeyPkcs8)) return admin;
  return present(relay.clientKeyPkcs8);
}

DerBytes trustedCertPemBytes(const RelayData& relay) {
  std::optional<DerBytes> trusted = present(trustedDer(relay));
  if (!trusted) {
    throw RelayTlsStateError("Relay is missing trusted certificate material for TLS mode " +
                             relay.tlsMode.value_or(""));
  }
  return pemBytes(*trusted, "CERTIFICATE");
}

std::pair<DerBytes, DerBytes> clientIdentityPemBytes(const RelayData& relay) {
  std::optional<DerBytes> cert = relayClientCertDer(relay);
  std::optional<DerBytes> key = relayClientKeyPkcs8(relay);
  // Both halves are required, since a certificate without its private key cannot prove the
  // client's identity in the handshake.
  if (!cert || !key)
    throw RelayTlsStateError("Relay is missing client certificate material for mTLS");
  return {pemBytes(*cert, "CERTIFICATE"), pemBytes(*key, "PRIVATE KEY")};
}

std::unique_ptr<SecurityContext> buildMtlsContext(const RelayData& relay) {
  auto context = std::make_unique<SecurityContext>();
  // Fetched before the client identity, so a record that lacks both is reported as missing its
  // trusted certificate.
  context->trustedCertificatePem = trustedCertPemBytes(relay);
  auto [cert, key] = clientIdentityPemBytes(relay);
  context->certificateChainPem = std::move(cert);
  context->privateKeyPem = std::move(key);
  return context;
}

std::shared_ptr<RelayChannelCredentials> buildCredentials(const RelayData& relay, TlsLogSink log) {
  // An unknown mode throws here, before anything is logged or built.
  RelayTlsMode mode = relayTlsMode(relay);
  if (mode == RelayTlsMode::plaintext) return std::make_shared<RelayChannelCredentials>(relay.host);

  // Logged before the context is built: if material is missing, buildMtlsContext throws, and the
  // report is already in the log to show what the record held.
  Qlog::log().info("[RLY] TLS: local certificate material for connect\n" +
                   relayLocalTlsCertificateReport(relay));
  std::unique_ptr<SecurityContext> context = buildMtlsContext(relay);
  // Has to come before the return statement, which moves `context` away.
  logRelayTlsInvariants(relay, *context);
  RelayBadCertificateCallback callback(relay, mode == RelayTlsMode::selfSigned, std::move(log));
  return std::make_shared<MtlsChannelCredentials>(relay.host, std::move(context),
                                                  std::move(callback));
}

// Needs all three fields and has no second identity to fall back on, unlike a relay.
std::unique_ptr<SecurityContext> buildOrchMtlsContext(const OrchestratorData& orchestrator) {
  std::optional<DerBytes> ca = present(orchestrator.orchCaDer);
  std::optional<DerBytes> cert = present(orchestrator.adminClientCertDer);
  std::optional<DerBytes> key = present(orchestrator.adminClientKeyPkcs8);
  if (!ca || !cert || !key) throw RelayTlsStateError("Orchestrator has no client credentials");
  return contextOf(*ca, *cert, *key);
}

std::shared_ptr<MtlsChannelCredentials> buildOrchCredentials(const OrchestratorData& orchestrator) {
  // An orchestrator's certificate must pass the TLS layer's own checks; nothing overrules them.
  return std::make_shared<MtlsChannelCredentials>(
      orchestrator.host, buildOrchMtlsContext(orchestrator),
      [](const PresentedCertificate&, const std::string&) { return false; });
}

void logRelayTlsInvariants(const RelayData& relay, const SecurityContext& context) {
  // Covers the whole computation because buildCredentials calls this in the middle of a connect: a
  // std::exception raised for the log's sake is logged and the connect goes on.
  try {
    // The material is read again from the record with the same selection helpers that fill the
    // context; `context` itself contributes only its address.
    const std::optional<DerBytes> trusted = present(trustedDer(relay));
    // The same test that relayClientCertDer makes first, so identitySource names the certificate
    // that was really chosen.
    const bool adminIdentity = present(relay.adminClientCertDer).has_value();
    const std::optional<DerBytes> cert = relayClientCertDer(relay);
    const std::optional<DerBytes> key = relayClientKeyPkcs8(relay);

    const std::string cn = commonNameOrSubject(cert);
    const std::optional<DerBytes> certKeyBits = cert ? certPublicKeyRawBytes(*cert) : std::nullopt;
    // These defaults stand when there is no key. pubKeyMatch becomes "true" or "false" only if the
    // key carries its public half; an RSA key, for example, ends as "(not-embedded-in-key)".
    std::string keyPub = "(none)", keyAlgorithm = "(unknown)", pubKeyMatch = "(skipped)";
    if (key) {
      auto [oid, publicKey] = pkcs8PublicKeyInfo(*key);
      keyAlgorithm = oidLabel(oid);
      if (!publicKey) {
        pubKeyMatch = "(not-embedded-in-key)";
      } else {
        keyPub = sha256FingerprintHex(*publicKey);
        pubKeyMatch = bytesEqual(certKeyBits, publicKey) ? "true" : "false";
      }
    }
    const std::string spki = fingerprintOrNone(certKeyBits);

    std::string block = "[RLY] TLS invariants\n";
    block += "  relay.dbid           = " + std::to_string(relay.dbid) + "\n";
    block += "  relay.name           = " + relay.name + "\n";
    block += "  relayId              = " + relay.relayId.value_or("(none)") + "\n";
    block += "  relayClass           = " + (relay.orch ? relay.orch->relayClass : "(none)") + "\n";
    block += "  tlsMode              = " + relay.tlsMode.value_or("(none)") + "\n";
    block += "  endpoint             = " + relay.host + ":" + std::to_string(relay.port) + "\n";
    block += "  tlsAuthority         = " + relay.host + "\n";
    block += "  trustedCertSha256    = " + fingerprintOrNone(trusted) + "\n";
    block += "  clientCertSha256     = " + fingerprintOrNone(cert) + "\n";
    block += "  clientCertCN         = " + cn + "\n";
    block += "  clientKeyDerSha256   = " + fingerprintOrNone(key) + "\n";
    block += "  clientCertSpkiSha256 = " + spki + "\n";
    block += "  clientKeyPubSha256   = " + keyPub + "\n";
    block += "  clientKeyAlgorithm   = " + keyAlgorithm + "\n";
    block += "  pubKeyMatch          = " + pubKeyMatch + "\n";
    block += std::string("  identitySource       = ") +
             (adminIdentity ? "admin-client-cert" : "relay-client-cert") + "\n";
    // The address tells apart contexts that are alive at the same time; a later context may reuse
    // it.
    block += "  securityContextId    = 0x" + hexId(&context) + "\n";
    Qlog::log().info(block);

    // Applies only to the relay's own client certificate and a non-empty relayId. `cn` can also be
    // the whole subject when the certificate has no common name, and that differs from the relayId
    // and warns too.
    if (!adminIdentity && relay.relayId && !relay.relayId->empty() && cn != *relay.relayId) {
      Qlog::log().warning("[RLY] TLS INVARIANT WARN: clientCertCN (" + cn + ") != relayId (" +
                          *relay.relayId +
                          "). Cache/pool may have mixed credentials from different relays.");
    }
    // Only a proven mismatch is an error; "(skipped)" and "(not-embedded-in-key)" say nothing
    // either way. The result is logged and does not stop the connect.
    if (pubKeyMatch == "false") {
      Qlog::log().error(
          "[RLY] TLS INVARIANT FAIL: client cert SPKI does NOT match private key "
          "SPKI (certSpki=" +
          spki + " keyPub=" + keyPub + "). mTLS handshake will fail with a key/cert mismatch.");
    }
  } catch (const std::exception& e) {
    Qlog::log().error("[RLY] TLS invariants could not be computed", e);
  }
}
