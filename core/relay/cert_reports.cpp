/*
 * Builds plain-text certificate reports by stacking one level on another. The relay report wraps
 * each stored certificate in a labelled section, and both that section and the peer report end in
 * the same DER decoding step. A decoding error becomes report text there, so one broken
 * certificate does not cost the reader the other sections.
 */
#include "core/relay/cert_reports.h"

#include "core/data/records/relay_data.h"
#include "core/relay/relay_tls.h"
#include "core/relay/x509_decoder.h"

std::string x509CertificateDetailsFromDer(const DerBytes& der) {
  try {
    return decodeX509Der(der).toReport();
  } catch (const std::exception& e) {
    // The fingerprint and length come from the raw bytes, so they still identify a certificate
    // whose structure cannot be read.
    return "status: parse-error\nsha256: " + sha256FingerprintHex(der) +
           "\nder-bytes: " + std::to_string(der.size()) + "\nerror: " + e.what();
  }
}

std::string x509CertificateDetailsFromPeer(const PresentedCertificate& peer) {
  return "peer-subject: " + peer.subject + "\npeer-issuer: " + peer.issuer +
         "\npeer-valid: " + iso8601Utc(peer.notBefore) + ".." + iso8601Utc(peer.notAfter) + "\n" +
         x509CertificateDetailsFromDer(peer.der);
}

std::string localCertDetails(const std::string& label, const std::optional<DerBytes>& der) {
  // Present but empty bytes count as missing too, rather than as a parse error.
  if (der && !der->empty()) return label + "\n" + x509CertificateDetailsFromDer(*der) + "\n";
  return label + "\nstatus: missing\n";
}

std::string relayLocalTlsCertificateReport(const RelayData& relay) {
  std::string out;
  out += "relay: " + relay.name + "\n";
  out += "dbid: " + std::to_string(relay.dbid) + "\n";
  out += "host: " + relay.host + ":" + std::to_string(relay.port) + "\n";
  out += "authority: " + relay.host + "\n";
  out += "tlsMode: " + relay.tlsMode.value_or("(none)") + "\n";
  out += "relayId: " + relay.relayId.value_or("(none)") + "\n";
  out += "\n";
  out += localCertDetails("CA intermediate cert", relay.caCertDer) + "\n";
  out += localCertDetails("relay server cert stored locally", relay.serverCertDer) + "\n";
  out += localCertDetails("relay client cert used for mTLS", relayClientCertDer(relay)) + "\n";
  return out;
}
