/*
 * Turns DER bytes into nodes that share one buffer and renders their contents as text. A node
 * holds only offsets, so walking a structure copies nothing until content() is called, and the
 * shared pointer keeps the bytes alive for as long as a node exists. Numbers are kept as decimal
 * strings, because serial numbers and identifier arcs may exceed any built-in integer. Structural
 * errors leave as CertDecodeError.
 */
#include "core/relay/der_reader.h"

#include <openssl/evp.h>

#include <QtCore/QString>
#include <cstdio>
#include <limits>

namespace {

// Decimal digits of a number of any size: dec = dec * base + add.
void mulAdd(std::string& dec, unsigned base, unsigned add) {
  // Starting the carry at the addend lets one pass from the last digit do both steps. "12" * 128 +
  // 5: 2 gives 261, digit 1, carry 26; 1 gives 154, digit 4, carry 15; the loop below prepends 5
  // and 1, giving "1541".
  unsigned carry = add;
  for (auto it = dec.rbegin(); it != dec.rend(); ++it) {
    unsigned v = unsigned(*it - '0') * base + carry;
    *it = char('0' + v % 10);
    carry = v / 10;
  }
  while (carry) {
    dec.insert(dec.begin(), char('0' + carry % 10));
    carry /= 10;
  }
  size_t nonZero = dec.find_first_not_of('0');
  dec = nonZero == std::string::npos ? "0" : dec.substr(nonZero);
}

// dec - sub for dec >= sub.
std::string subtractSmall(std::string dec, unsigned sub) {
  int borrow = 0;
  // Stops early once nothing is left to subtract or borrow; the higher digits stay as they are.
  for (auto it = dec.rbegin(); it != dec.rend() && (sub || borrow); ++it) {
    int v = (*it - '0') - int(sub % 10) - borrow;
    sub /= 10;
    borrow = v < 0 ? 1 : 0;
    *it = char('0' + (v < 0 ? v + 10 : v));
  }
  size_t nonZero = dec.find_first_not_of('0');
  return nonZero == std::string::npos ? "0" : dec.substr(nonZero);
}

// The first subidentifier carries the first two arcs.
std::string firstTwoArcs(const std::string& dec) {
  // The subidentifier is 40 * first arc + second arc, and only first arc 2 may have a second arc
  // above 39. So 42 gives "1.2" and 85 gives "2.5". Three or more digits mean at least 100, as
  // mulAdd strips leading zeros, so stoi only sees short numbers.
  if (dec.size() <= 2) {
    int x = std::stoi(dec);
    if (x < 40) return "0." + std::to_string(x);
    if (x < 80) return "1." + std::to_string(x - 40);
  }
  return "2." + subtractSmall(dec, 80);
}

[[noreturn]] void fail(const std::string& what) { throw CertDecodeError("DER: " + what); }

}  // namespace

DerBytes DerNode::content() const {
  return DerBytes(buffer->begin() + std::ptrdiff_t(contentStart),
                  buffer->begin() + std::ptrdiff_t(contentEnd));
}

std::vector<DerNode> DerNode::children() const {
  std::vector<DerNode> out;
  size_t p = contentStart;
  // Each element takes at least its two header bytes, so the position advances and the loop ends.
  while (p < contentEnd) {
    out.push_back(readDerNode(buffer, p));
    p = out.back().contentEnd;
  }
  return out;
}

DerNode readDerNode(std::shared_ptr<const DerBytes> buffer, size_t p) {
  if (!buffer) fail("no buffer");
  const DerBytes& b = *buffer;
  // The order matters: the subtraction is unsigned and would wrap if the position were past the
  // end.
  if (p >= b.size() || b.size() - p < 2)
    fail("element header past the end at " + std::to_string(p));
  DerNode node;
  node.tag = b[p];
  uint8_t first = b[p + 1];
  size_t start = p + 2;
  uint64_t length = first;
  // Long form: the low seven bits count the length bytes that follow, big-endian. 82 01 0A means
  // two bytes, 1 * 256 + 10 = 266.
  if (first >= 0x80) {
    size_t count = first & 0x7F;
    if (count > b.size() - start) fail("length bytes past the end at " + std::to_string(p));
    length = 0;
    for (size_t i = 0; i < count; ++i) {
      // Tested before the shift, which would otherwise drop the top bits silently and yield a
      // small, plausible length.
      if (length > (std::numeric_limits<uint64_t>::max() >> 8)) fail("length does not fit");
      length = (length << 8) | b[start + i];
    }
    start += count;
  }
  // Compared with the bytes that remain, because start + length could wrap for a huge length.
  if (length > b.size() - start) fail("content past the end at " + std::to_string(p));
  node.buffer = std::move(buffer);
  node.contentStart = start;
  node.contentEnd = start + size_t(length);
  return node;
}

DerNode readDerNode(const DerBytes& bytes) {
  // The copy lets the returned node and its children outlive the caller's bytes.
  return readDerNode(std::make_shared<const DerBytes>(bytes), 0);
}

std::string decodeOid(const DerBytes& content) {
  if (content.empty()) return "(empty)";
  std::string text;
  std::string current = "0";
  bool first = true;
  for (uint8_t byte : content) {
    mulAdd(current, 128, byte & 0x7F);
    // A set high bit means more bytes of this subidentifier follow. 2A 86 48 reads as 42, then 6 *
    // 128 + 72 = 840, giving "1.2.840".
    if (byte & 0x80) continue;
    if (first) {
      text = firstTwoArcs(current);
      first = false;
    } else {
      text += "." + current;
    }
    current = "0";
  }
  return text;  // an unfinished last subidentifier is dropped
}

std::string oidLabel(const std::string& oid) {
  static const std::pair<const char*, const char*> kLabels[] = {
      {"2.5.4.3", "CN"},
      {"2.5.4.6", "C"},
      {"2.5.4.7", "L"},
      {"2.5.4.8", "ST"},
      {"2.5.4.10", "O"},
      {"2.5.4.11", "OU"},
      {"1.2.840.113549.1.1.11", "sha256WithRSAEncryption"},
      {"1.2.840.10045.4.3.2", "ecdsa-with-SHA256"},
      {"1.3.101.112", "Ed25519"},
      {"1.3.6.1.5.5.7.3.1", "serverAuth"},
      {"1.3.6.1.5.5.7.3.2", "clientAuth"},
  };
  for (const auto& [dotted, label] : kLabels) {
    if (oid == dotted) return label;
  }
  return oid;
}

std::string firstOid(const DerNode& node) {
  // Looks at direct children only, and all of them are parsed first, so a malformed later sibling
  // throws even when the identifier comes first.
  for (const DerNode& child : node.children()) {
    if (child.tag == 0x06) return decodeOid(child.content());
  }
  return "(unknown)";
}

std::string asn1String(const DerNode& node) {
  const char* data = reinterpret_cast<const char*>(node.buffer->data()) + node.contentStart;
  if (node.tag == 0x1E) {  // BMPString
    std::u16string units;
    // An odd last byte forms no UTF-16 unit and is left out.
    for (size_t i = 0; i + 1 < node.contentLength(); i += 2) {
      units.push_back(char16_t((uint8_t(data[i]) << 8) | uint8_t(data[i + 1])));
    }
    return QString::fromUtf16(units.data(), qsizetype(units.size())).toStdString();
  }
  return QString::fromUtf8(data, qsizetype(node.contentLength())).toStdString();
}

std::string formatName(const DerNode& name) {
  std::string out;
  for (const DerNode& rdn : name.children()) {
    for (const DerNode& attribute : rdn.children()) {
      std::vector<DerNode> parts = attribute.children();
      // An attribute is an identifier followed by its value; one lacking either is skipped.
      if (parts.size() < 2) continue;
      if (!out.empty()) out += ", ";
      out += oidLabel(decodeOid(parts[0].content())) + "=" + asn1String(parts[1]);
    }
  }
  return out.empty() ? "(empty)" : out;
}

std::optional<std::string> subjectCommonName(const std::string& subject) {
  for (size_t pos = subject.find("CN="); pos != std::string::npos;
       pos = subject.find("CN=", pos + 1)) {
    // Accepts "CN=" only at the start or right after a slash, so the one inside "/O=XCN=a" does
    // not match.
    if (pos != 0 && subject[pos - 1] != '/') continue;
    size_t start = pos + 3;
    size_t end = subject.find('/', start);
    return subject.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  return std::nullopt;
}

std::string unsignedDecimal(const DerBytes& bigEndian) {
  std::string dec = "0";
  // Bytes 01 00 give 1, then 1 * 256 + 0 = "256"; leading zero bytes leave no trace.
  for (uint8_t byte : bigEndian) mulAdd(dec, 256, byte);
  return dec;
}

std::string hex(const DerBytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string ipAddress(const DerBytes& bytes) {
  std::string out;
  if (bytes.size() == 4) {
    for (size_t i = 0; i < 4; ++i) {
      if (i) out += ".";
      out += std::to_string(bytes[i]);
    }
    return out;
  }
  if (bytes.size() == 16) {
    for (size_t i = 0; i < 16; i += 2) {
      char group[8];
      // Leading zeros within a group are dropped: 0D B8 prints as "db8".
      std::snprintf(group, sizeof group, "%x", unsigned(bytes[i] << 8 | bytes[i + 1]));
      if (i) out += ":";
      out += group;
    }
    return out;
  }
  return hex(bytes);
}

std::string sha256FingerprintHex(const DerBytes& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A failed digest throws a plain runtime_error, which a handler for CertDecodeError alone does
  // not catch.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  return hex(DerBytes(digest, digest + length));
}

bool bytesEqual(const std::optional<DerBytes>& a, const std::optional<DerBytes>& b) {
  // Two absent values do not match here, whereas comparing the optionals directly would call them
  // equal.
  return a && b && *a == *b;
}
