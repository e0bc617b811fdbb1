// The application's own check of a relay certificate that the TLS layer refused in "ca" mode,
// and the subject-alternative-name match it uses. Only long-lived certificates (valid for more
// than 825 days) issued by the stored trust anchor for the dial host are accepted here; every
// other refusal of the TLS layer stands.
#pragma once

#include <string>
#include <vector>

#include "core/relay/der_reader.h"
#include "core/relay/presented_certificate.h"

class RelayData;

struct AppRevalidationVerdict {
  bool accepted = false;
  std::string reason;
};

// Never throws: every failure is a refusing verdict with its reason.
AppRevalidationVerdict appLevelRevalidate(TlsTime now, const DerBytes& peerDer, TlsTime notAfter,
                                          TlsTime notBefore, const RelayData& relay);

// Entries in the report form ("DNS:name", "IP:address", ...). IP hosts match only IP entries;
// a DNS wildcard covers exactly one leftmost label.
bool sanMatchesHost(const std::vector<std::string>& subjectAltNames, const std::string& host);
// True for anything with ":" (IPv6) and for four dot-separated numbers 0 to 255.
bool isIpLiteral(const std::string& host);
