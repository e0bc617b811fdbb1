// The fields of an X.509 certificate that relay TLS checks and reports need, read with the
// DER reader: serial, signature algorithm, issuer, validity, subject, and the subject
// alternative names, key usage, extended key usage and basic constraints extensions. Also the
// raw public key bits of a certificate and of a PKCS#8 private key.
//
// Nothing here verifies a signature or a chain. `decodeX509Der` throws `CertDecodeError` on a
// truncated or malformed certificate; `certPublicKeyRawBytes` and `pkcs8PublicKeyInfo` never
// throw.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/relay/der_reader.h"

struct DecodedX509Cert {
  std::string sha256;
  int64_t derLength = 0;
  std::string serialHex;
  std::string signatureAlgorithm;
  std::string issuer;
  std::string notBefore;  // as stored (UTCTime or GeneralizedTime text), "(unknown)" if missing
  std::string notAfter;
  std::string subject;
  std::vector<std::string> subjectAltNames;
  std::vector<std::string> keyUsage;
  std::vector<std::string> extendedKeyUsage;
  std::string basicConstraints = "(none found)";

  // The multi-line "status: decoded" report, without a final line break.
  std::string toReport() const;
};

// Entries "DNS:name", "IP:address", "URI:uri", else "tag=0x<tag>:<hex>".
std::vector<std::string> decodeSubjectAltNames(const DerBytes& extensionValue);
std::vector<std::string> decodeKeyUsage(const DerBytes& extensionValue);
std::vector<std::string> decodeExtendedKeyUsage(const DerBytes& extensionValue);
// "CA=true|false", then ", pathLength=<n>" when one is given.
std::string decodeBasicConstraints(const DerBytes& extensionValue);

DecodedX509Cert decodeX509Der(const DerBytes& der);
// The value of the first CN attribute of the subject, none when the subject has no CN.
// Throws like `decodeX509Der`.
std::optional<std::string> firstSubjectCommonName(const DerBytes& der);

// The subject public key bits (without the unused-bits byte), none when absent or unreadable.
std::optional<DerBytes> certPublicKeyRawBytes(const DerBytes& der);
// (algorithm OID, public key bits) of a PKCS#8 key: the optional public key field, or for EC
// keys the public key inside the private key structure; the OID is "(unknown)" without an
// algorithm and "(parse-error)" when the key cannot be read.
std::pair<std::string, std::optional<DerBytes>> pkcs8PublicKeyInfo(const DerBytes& key);
