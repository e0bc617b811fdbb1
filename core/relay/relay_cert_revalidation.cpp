/*
 * Re-checks a refused certificate against the trust anchor stored for the relay. The checks run in
 * a fixed order: anchor present, both certificates decodable, validity, long lifetime, issuer
 * name, signature, host name, key usage. The first failure returns at once with its reason, so a
 * later check can rely on the earlier ones, and acceptance needs them all. Host matching first
 * decides whether the host is an IP address, because addresses and names are compared with
 * different kinds of entry.
 */
#include "core/relay/relay_cert_revalidation.h"

#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include "core/data/records/relay_data.h"
#include "core/relay/x509_decoder.h"

namespace {

// Tolerance in both directions: a certificate that starts 4 minutes from now, or ended 4 minutes
// ago, still passes the time checks.
constexpr auto kClockSkew = std::chrono::seconds(300);
// The limit itself does not qualify: 825 whole days is refused and 826 goes on to the next check.
constexpr int64_t kLongLivedDays = 825;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string bracketList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out + "]";
}

// Tests one signature only, that of the peer under the anchor's public key; dates and names are
// left to the caller. X509_verify can also return a negative value on error, so the result is
// compared with 1. The key still belongs to the anchor and must not be freed.
bool signedBy(const DerBytes& peerDer, const DerBytes& anchorDer) {
  using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
  const unsigned char* p = peerDer.data();
  X509Ptr peer(d2i_X509(nullptr, &p, long(peerDer.size())), X509_free);
  const unsigned char* a = anchorDer.data();
  X509Ptr anchor(d2i_X509(nullptr, &a, long(anchorDer.size())), X509_free);
  if (!peer || !anchor) return false;
  EVP_PKEY* key = X509_get0_pubkey(anchor.get());
  return key && X509_verify(peer.get(), key) == 1;
}

}  // namespace

AppRevalidationVerdict appLevelRevalidate(TlsTime now, const DerBytes& peerDer, TlsTime notAfter,
                                          TlsTime notBefore, const RelayData& relay) {
  // Every mode other than "ca", an unset one included, takes the stored server certificate as
  // anchor.
  const std::optional<DerBytes>& anchorDer =
      relay.tlsMode == "ca" ? relay.caCertDer : relay.serverCertDer;
  if (!anchorDer || anchorDer->empty()) return {false, "no trust anchor stored for relay"};

  DecodedX509Cert peer;
  try {
    // The two certificates are decoded in separate try blocks so that the reason tells which of
    // them was unreadable.
    peer = decodeX509Der(peerDer);
  } catch (const std::exception& e) {
    return {false, std::string("peer cert parse failed: ") + e.what()};
  }
  DecodedX509Cert anchor;
  try {
    anchor = decodeX509Der(*anchorDer);
  } catch (const std::exception& e) {
    return {false, std::string("trust anchor parse failed: ") + e.what()};
  }

  if (notBefore - kClockSkew > now) {
    return {false,
            "peer not yet valid: notBefore=" + iso8601Utc(notBefore) + " now=" + iso8601Utc(now)};
  }
  if (notAfter + kClockSkew < now) {
    return {false, "peer expired: notAfter=" + iso8601Utc(notAfter) + " now=" + iso8601Utc(now)};
  }
  int64_t days = wholeDaysBetween(notBefore, notAfter);
  // An ordinary lifetime means the refusal had some other cause, so it is left standing.
  if (days <= kLongLivedDays) {
    return {false, "not a long-lived cert workaround case: validityDays=" + std::to_string(days)};
  }
  // Matching names prove nothing by themselves, as anyone can write an issuer name; the signature
  // check that follows ties the peer to the anchor's key.
  if (peer.issuer != anchor.subject) {
    return {false, "issuer DN mismatch: peer.issuer=\"" + peer.issuer + "\" trusted.subject=\"" +
                       anchor.subject + "\""};
  }
  if (!signedBy(peerDer, *anchorDer)) {
    return {false,
            "signature check failed: peer certificate is not signed by the trusted "
            "certificate's key (signatureAlgorithm=" +
                peer.signatureAlgorithm + ")"};
  }
  if (!sanMatchesHost(peer.subjectAltNames, relay.host)) {
    return {false, "no SAN matches dial host: host=\"" + relay.host +
                       "\" sans=" + bracketList(peer.subjectAltNames)};
  }
  // An absent extended key usage sets no restriction and passes. When present, it must list
  // serverAuth, either by name or as its dotted identifier.
  const auto& eku = peer.extendedKeyUsage;
  if (!eku.empty() && std::find(eku.begin(), eku.end(), "serverAuth") == eku.end() &&
      std::find(eku.begin(), eku.end(), "1.3.6.1.5.5.7.3.1") == eku.end()) {
    return {false, "EKU does not include serverAuth: eku=" + bracketList(eku)};
  }
  return {true,
          "long-lived-cert, issuerDN=trusted, validity-ok, SAN-host-match, EKU-serverAuth-ok"};
}

bool sanMatchesHost(const std::vector<std::string>& entries, const std::string& host) {
  const std::string h = lower(host);
  const bool ip = isIpLiteral(host);
  for (const std::string& entry : entries) {
    // Splitting at the first colon leaves the colons of an IPv6 address in the value:
    // "IP:2001:db8::1" gives "IP" and "2001:db8::1".
    size_t colon = entry.find(':');
    if (colon == std::string::npos) continue;
    const std::string type = entry.substr(0, colon);
    const std::string value = lower(entry.substr(colon + 1));
    if (ip) {
      // Addresses are compared as lower-case text, not as numbers, so both sides must use the same
      // spelling.
      if (type == "IP" && value == h) return true;
      continue;
    }
    if (type != "DNS") continue;
    if (value == h) return true;
    if (value.compare(0, 2, "*.") == 0) {
      // For "*.example.org", the host "a.example.org" leaves the label "a" and matches.
      // "a.b.example.org" leaves "a.b", which has a dot, and "example.org" does not end with the
      // suffix, so neither matches.
      const std::string suffix = value.substr(1);  // ".example.org"
      if (endsWith(h, suffix)) {
        const std::string label = h.substr(0, h.size() - suffix.size());
        if (!label.empty() && label.find('.') == std::string::npos) return true;
      }
    }
  }
  return false;
}

bool isIpLiteral(const std::string& host) {
  if (host.find(':') != std::string::npos) return true;
  int parts = 0;
  size_t start = 0;
  while (true) {
    size_t dot = host.find('.', start);
    std::string part =
        host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // The length and digit tests must come before std::stoi, which throws on text without digits
    // or on a number too large. An empty part, as in "10.0.0.", is refused here too.
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        std::stoi(part) > 255) {
      return false;
    }
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}
