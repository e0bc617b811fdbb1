/*
 * Decides on a certificate that the TLS layer refused and records why. Each call takes a
 * fingerprint and one clock reading, logs the diagnosis and the details, and only then chooses a
 * path: comparison with the pinned bytes, or the application's re-check. The diagnosis goes into
 * the log text alone and has no effect on the decision. Calls change no member, since the relay
 * record is held as a shared constant copy.
 */
#include "core/relay/relay_bad_certificate_callback.h"

#include "core/data/records/relay_data.h"
#include "core/relay/cert_reports.h"
#include "core/relay/relay_cert_revalidation.h"

// Copies of the callback, such as those a std::function makes, share one relay record. An empty
// clock is replaced by the system clock, because calling an empty std::function would throw; tests
// can pass a fixed time instead.
RelayBadCertificateCallback::RelayBadCertificateCallback(const RelayData& relay, bool allowBadCert,
                                                         TlsLogSink log, Clock clock)
    : relay_(std::make_shared<const RelayData>(relay)),
      authority_(relay.host),
      allowBadCert_(allowBadCert),
      log_(std::move(log)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

// The first matching case wins, and the time checks come before the name checks, so an expired
// certificate is reported as expired even when its CN also differs from the authority.
std::string RelayBadCertificateCallback::diagnose(const PresentedCertificate& presented,
                                                  TlsTime now) const {
  std::optional<std::string> cn = subjectCommonName(presented.subject);
  if (presented.notAfter < now) {
    // Whole days only: a certificate that expired 30 hours ago reads "1d past".
    return "cert-expired (" + std::to_string(wholeDaysBetween(presented.notAfter, now)) +
           "d past, expired " + iso8601Utc(presented.notAfter) + ")";
  }
  if (presented.notBefore > now) {
    return "cert-not-yet-valid (valid from " + iso8601Utc(presented.notBefore) + ")";
  }
  if (cn && *cn == authority_) {
    return "cn-authority-match-but-rejected: CN matches authority; rejection is probably CA "
           "chain, key usage, or SAN/CN rules";
  }
  // Reached only when the CN is not the authority, so the relay id is tried as the second known
  // name.
  if (relay_->relayId && cn && *cn == *relay_->relayId) {
    return "cn-relayid-authority-host: CN matches relayId while authority is host/IP; normal for "
           "relay certs, SAN may still be correct but cannot be inspected here";
  }
  return "authority-mismatch-or-chain-failed: authority=" + authority_ +
         " certCN=" + cn.value_or("(none)") +
         "; the exact cause cannot be told from the certificate object";
}

bool RelayBadCertificateCallback::operator()(const PresentedCertificate& presented,
                                             const std::string& tlsHost) const {
  const RelayData& relay = *relay_;
  const std::string fingerprint = sha256FingerprintHex(presented.der);
  // One reading serves the log, the diagnosis and the re-check, so they cannot disagree about a
  // certificate close to its limits.
  const TlsTime now = clock_();

  // Logged before the decision, so accepted and refused certificates alike leave a full record.
  log_.warning(
      "[RLY] TLS: server cert rejected by BoringSSL relay=" + relay.name + " host=" + tlsHost +
      " authority=" + authority_ + " dialHost=" + relay.host + " tlsMode=" +
      relay.tlsMode.value_or("(none)") + " relayId=" + relay.relayId.value_or("(none)") +
      " subject=" + presented.subject + " issuer=" + presented.issuer + " sha256=" + fingerprint +
      " valid=" + iso8601Utc(presented.notBefore) + ".." + iso8601Utc(presented.notAfter) +
      " validityDays=" + std::to_string(wholeDaysBetween(presented.notBefore, presented.notAfter)) +
      " now=" + iso8601Utc(now) + " allowBadCert=" + (allowBadCert_ ? "true" : "false") +
      " diagnosis=" + diagnose(presented, now));
  log_.warning("[RLY] TLS: presented server certificate details for relay " + relay.name + "\n" +
               x509CertificateDetailsFromPeer(presented));

  if (allowBadCert_) {
    // Equality of the whole DER is required, so a renewed certificate is refused even if it keeps
    // the same key. Without a stored certificate there is nothing to match and the answer is a
    // refusal.
    if (relay.serverCertDer && presented.der == *relay.serverCertDer) return true;
    log_.error("[RLY] TLS: presented server certificate is not the pinned one relay=" + relay.name +
               " sha256=" + fingerprint + " pinned=" +
               (relay.serverCertDer ? sha256FingerprintHex(*relay.serverCertDer) : "(none)") +
               "; refusing connection");
    return false;
  }

  // notAfter goes before notBefore here; both have the same type, so the compiler would not notice
  // a swap.
  AppRevalidationVerdict verdict =
      appLevelRevalidate(now, presented.der, presented.notAfter, presented.notBefore, relay);
  if (!verdict.accepted) {
    log_.error("[RLY] TLS: app-level re-validation REJECTED relay=" + relay.name +
               " sha256=" + fingerprint + " reason=" + verdict.reason);
    return false;
  }
  log_.info("[RLY] TLS: app-level re-validation ACCEPTED relay=" + relay.name +
            " sha256=" + fingerprint + " reason=" + verdict.reason +
            ". BoringSSL likely rejected due to a policy heuristic (e.g. cert validity-too-long); "
            "manual chain + SAN + time check passed.");
  return true;
}
