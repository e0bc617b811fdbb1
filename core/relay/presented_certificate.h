// The certificate that a server presents in a TLS handshake, as the TLS layer describes it:
// its DER bytes, one-line subject and issuer ("/C=../O=../CN=..") and its validity. Also the
// time helpers of the TLS logs and checks (UTC, whole seconds, ISO 8601).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/relay/der_reader.h"

using TlsTime = std::chrono::system_clock::time_point;

struct PresentedCertificate {
  DerBytes der;
  std::string subject;
  std::string issuer;
  TlsTime notBefore;
  TlsTime notAfter;

  // Throw CertDecodeError when the TLS layer cannot read the certificate.
  static PresentedCertificate fromDer(const DerBytes& der);
  // The first certificate of a PEM text.
  static PresentedCertificate fromPem(const std::string& pem);
};

// "2026-03-01T12:00:00Z".
std::string iso8601Utc(TlsTime time);
// Whole days from `from` to `to`, rounded towards the past (negative when `to` is earlier).
int64_t wholeDaysBetween(TlsTime from, TlsTime to);
