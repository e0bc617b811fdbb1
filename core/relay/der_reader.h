// A small reader of DER elements and the text forms of the few ASN.1 values that certificate
// reports show (object identifiers, names, strings, addresses, fingerprints).
//
// It reads single-byte tags and definite lengths only, never verifies anything and is no
// general ASN.1 library. Every read stays inside the buffer: a truncated or malformed element
// throws `CertDecodeError`, never reads past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using DerBytes = std::vector<uint8_t>;

// A certificate, key or extension that cannot be decoded.
class CertDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One DER element inside a shared buffer: content is [contentStart, contentEnd).
struct DerNode {
  std::shared_ptr<const DerBytes> buffer;
  uint8_t tag = 0;
  size_t contentStart = 0;
  size_t contentEnd = 0;

  size_t contentLength() const { return contentEnd - contentStart; }
  DerBytes content() const;
  // The elements inside this one, read one after another from `contentStart`.
  std::vector<DerNode> children() const;
};

// Reads the element that starts at `position`.
DerNode readDerNode(std::shared_ptr<const DerBytes> buffer, size_t position);
// Copies `bytes` into a new shared buffer and reads the element at 0.
DerNode readDerNode(const DerBytes& bytes);

// Dotted text of an OID's content bytes; "(empty)" for no content.
std::string decodeOid(const DerBytes& content);
// The short label of a known OID, else the dotted text unchanged.
std::string oidLabel(const std::string& dottedOid);
inline std::string algorithmName(const std::string& dottedOid) { return oidLabel(dottedOid); }
// Dotted text of the first OID child of `node`, "(unknown)" when it has none.
std::string firstOid(const DerNode& node);

// A string value: BMPString as UTF-16 big-endian, anything else as lenient UTF-8.
std::string asn1String(const DerNode& node);
// A distinguished name as "label=value" texts joined by ", ", "(empty)" when there are none.
std::string formatName(const DerNode& name);
// The CN value of a one-line subject ("/C=../CN=host/..."), none without a CN.
std::optional<std::string> subjectCommonName(const std::string& oneLineSubject);

// A big-endian unsigned integer of any length in decimal ("0" for no bytes).
std::string unsignedDecimal(const DerBytes& bigEndian);
// Two lower-case hex digits per byte.
std::string hex(const DerBytes& bytes);
// IPv4 dotted, IPv6 as eight unshortened groups, anything else as hex.
std::string ipAddress(const DerBytes& bytes);
// Lower-case hex of the SHA-256 digest: the one fingerprint form of certificates and keys.
std::string sha256FingerprintHex(const DerBytes& bytes);
// False when either side is absent.
bool bytesEqual(const std::optional<DerBytes>& a, const std::optional<DerBytes>& b);
