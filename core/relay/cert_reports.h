// Text reports of certificates for the connect log and the developer test page. Reports never
// throw: a certificate that cannot be decoded gives the "status: parse-error" report.
#pragma once

#include <optional>
#include <string>

#include "core/relay/der_reader.h"
#include "core/relay/presented_certificate.h"

class RelayData;

// The decoded report, or "status: parse-error" with the fingerprint, length and error.
std::string x509CertificateDetailsFromDer(const DerBytes& der);
// The TLS layer's view of a presented certificate, then its decoded report.
std::string x509CertificateDetailsFromPeer(const PresentedCertificate& peer);
// `label`, then the report of `der`, or "status: missing" when there is none.
std::string localCertDetails(const std::string& label, const std::optional<DerBytes>& der);
// The relay's address and TLS settings, then its stored CA, server and client certificates.
std::string relayLocalTlsCertificateReport(const RelayData& relay);
