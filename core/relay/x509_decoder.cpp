/*
 * Walks the DER trees of X.509 certificates and PKCS#8 keys and extracts the fields needed for
 * reports and for matching a certificate to its key. tbsOf opens a certificate and finds whether
 * an explicit version shifts the fields after it; the certificate readers index from that shift.
 * decodeX509Der passes the value of each extension it knows to that extension's decoder, and
 * toReport prints the result. This is decoding only: no signature or validity date is checked. The
 * two public key functions turn a CertDecodeError into an absent key, while the other decoders let
 * it pass to the caller.
 */
#include "core/relay/x509_decoder.h"

#include <cstdio>

namespace {

// Indexed by bit number of the KeyUsage bit string, so the order must not change.
constexpr const char* kKeyUsageNames[] = {"digitalSignature", "nonRepudiation", "keyEncipherment",
                                          "dataEncipherment", "keyAgreement",   "keyCertSign",
                                          "cRLSign",          "encipherOnly",   "decipherOnly"};

std::string joinOrNone(const std::vector<std::string>& items) {
  if (items.empty()) return "(none found)";
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

std::string utf8Content(const DerNode& node) {
  DerNode plain = node;
  plain.tag = 0x0C;  // read as UTF-8 whatever the context tag
  return asn1String(plain);
}

// Children of the certificate's to-be-signed part and the index shift of an explicit version.
struct TbsView {
  std::vector<DerNode> fields;
  size_t v = 0;
};

TbsView tbsOf(const DerBytes& der) {
  std::vector<DerNode> cert = readDerNode(der).children();
  if (cert.empty()) throw CertDecodeError("empty certificate sequence");
  TbsView view;
  view.fields = cert[0].children();
  // Tag 0xA0 marks the explicit version, which version 1 certificates omit. The serial number is
  // then field 0 instead of field 1, and the later fields move with it.
  view.v = !view.fields.empty() && view.fields[0].tag == 0xA0 ? 1 : 0;
  return view;
}

}  // namespace

std::vector<std::string> decodeSubjectAltNames(const DerBytes& value) {
  std::vector<std::string> out;
  for (const DerNode& name : readDerNode(value).children()) {
    // The tags are the context numbers of GeneralName: 2 is a DNS name, 6 a URI, 7 an IP address.
    // Other kinds are kept as tag and hex, so an e-mail entry shows as "tag=0x81:" and its bytes.
    switch (name.tag) {
      case 0x82:
        out.push_back("DNS:" + utf8Content(name));
        break;
      case 0x87:
        out.push_back("IP:" + ipAddress(name.content()));
        break;
      case 0x86:
        out.push_back("URI:" + utf8Content(name));
        break;
      default: {
        char tag[8];
        std::snprintf(tag, sizeof tag, "%x", unsigned(name.tag));
        out.push_back(std::string("tag=0x") + tag + ":" + hex(name.content()));
      }
    }
  }
  return out;
}

std::vector<std::string> decodeKeyUsage(const DerBytes& value) {
  DerBytes bits = readDerNode(value).content();
  std::vector<std::string> out;
  // The first content byte of a bit string counts the unused bits, so flags start at the second
  // byte.
  if (bits.size() < 2) return out;
  for (size_t i = 0; i < 9 && 1 + i / 8 < bits.size(); ++i) {
    // Bit 0 is the highest bit of a byte. Content 05 A0 has bits 0 and 2 set and gives
    // digitalSignature and keyEncipherment; decipherOnly, bit 8, needs a third byte.
    if (bits[1 + i / 8] & (0x80 >> (i % 8))) out.push_back(kKeyUsageNames[i]);
  }
  return out;
}

std::vector<std::string> decodeExtendedKeyUsage(const DerBytes& value) {
  std::vector<std::string> out;
  for (const DerNode& purpose : readDerNode(value).children()) {
    if (purpose.tag == 0x06) out.push_back(oidLabel(decodeOid(purpose.content())));
  }
  return out;
}

std::string decodeBasicConstraints(const DerBytes& value) {
  // DER leaves out a false CA flag, so an empty sequence correctly reads as "CA=false".
  bool ca = false;
  std::optional<std::string> pathLength;
  for (const DerNode& child : readDerNode(value).children()) {
    if (child.tag == 0x01 && child.contentLength() > 0) ca = (*child.buffer)[child.contentStart];
    if (child.tag == 0x02) pathLength = unsignedDecimal(child.content());
  }
  std::string out = std::string("CA=") + (ca ? "true" : "false");
  if (pathLength) out += ", pathLength=" + *pathLength;
  return out;
}

DecodedX509Cert decodeX509Der(const DerBytes& der) {
  TbsView tbs = tbsOf(der);
  const std::vector<DerNode>& t = tbs.fields;
  size_t v = tbs.v;
  // Guarantees the fields up to the subject at v + 4. The public key at v + 5 is not covered, so
  // certPublicKeyRawBytes makes its own check.
  if (t.size() < v + 5) throw CertDecodeError("to-be-signed part has too few elements");

  DecodedX509Cert cert;
  cert.serialHex = hex(t[v].content());
  cert.signatureAlgorithm = oidLabel(firstOid(t[v + 1]));
  cert.issuer = formatName(t[v + 2]);
  std::vector<DerNode> validity = t[v + 3].children();
  cert.notBefore = validity.size() > 0 ? asn1String(validity[0]) : "(unknown)";
  cert.notAfter = validity.size() > 1 ? asn1String(validity[1]) : "(unknown)";
  cert.subject = formatName(t[v + 4]);

  for (size_t i = v + 5; i < t.size(); ++i) {
    // 0xA3 wraps the extension list; the public key and the optional unique identifiers before it
    // are passed over.
    if (t[i].tag != 0xA3) continue;
    std::vector<DerNode> wrapper = t[i].children();
    if (wrapper.empty()) throw CertDecodeError("extensions element without a list");
    for (const DerNode& extension : wrapper[0].children()) {
      std::vector<DerNode> parts = extension.children();
      if (parts.size() < 2) continue;
      // An optional critical flag may stand between the OID and the value, so the value is taken
      // from the end: index 1 without the flag, index 2 with it.
      const DerNode& valueNode = parts.back();
      if (valueNode.tag != 0x04) continue;
      std::string oid = decodeOid(parts[0].content());
      DerBytes value = valueNode.content();
      // Subject alternative names, key usage, extended key usage and basic constraints, in this
      // order; other extensions are left out of the result.
      if (oid == "2.5.29.17") {
        for (std::string& s : decodeSubjectAltNames(value)) cert.subjectAltNames.push_back(s);
      } else if (oid == "2.5.29.15") {
        for (std::string& s : decodeKeyUsage(value)) cert.keyUsage.push_back(s);
      } else if (oid == "2.5.29.37") {
        for (std::string& s : decodeExtendedKeyUsage(value)) cert.extendedKeyUsage.push_back(s);
      } else if (oid == "2.5.29.19") {
        cert.basicConstraints = decodeBasicConstraints(value);
      }
    }
  }
  cert.sha256 = sha256FingerprintHex(der);
  cert.derLength = int64_t(der.size());
  return cert;
}

std::optional<std::string> firstSubjectCommonName(const DerBytes& der) {
  TbsView tbs = tbsOf(der);
  if (tbs.fields.size() < tbs.v + 5)
    throw CertDecodeError("to-be-signed part has too few elements");
  // Returns the first common name in encoded order, even if the subject holds several.
  for (const DerNode& rdn : tbs.fields[tbs.v + 4].children()) {
    for (const DerNode& attribute : rdn.children()) {
      std::vector<DerNode> parts = attribute.children();
      if (parts.size() >= 2 && decodeOid(parts[0].content()) == "2.5.4.3") {
        return asn1String(parts[1]);
      }
    }
  }
  return std::nullopt;
}

std::string DecodedX509Cert::toReport() const {
  std::string out;
  out += "status: decoded\n";
  out += "sha256: " + sha256 + "\n";
  out += "der-bytes: " + std::to_string(derLength) + "\n";
  out += "serial: " + serialHex + "\n";
  out += "signature-algorithm: " + signatureAlgorithm + "\n";
  out += "issuer: " + issuer + "\n";
  out += "subject: " + subject + "\n";
  out += "valid: " + notBefore + ".." + notAfter + "\n";
  out += "subject-alt-names: " + joinOrNone(subjectAltNames) + "\n";
  out += "key-usage: " + joinOrNone(keyUsage) + "\n";
  out += "extended-key-usage: " + joinOrNone(extendedKeyUsage) + "\n";
  out += "basic-constraints: " + basicConstraints;
  return out;
}

std::optional<DerBytes> certPublicKeyRawBytes(const DerBytes& der) {
  try {
    TbsView tbs = tbsOf(der);
    // Unlike the other certificate readers, this one answers a short certificate with nullopt
    // instead of throwing.
    if (tbs.fields.size() <= tbs.v + 5) return std::nullopt;
    for (const DerNode& child : tbs.fields[tbs.v + 5].children()) {
      if (child.tag == 0x03 && child.contentLength() > 0) {
        DerBytes bits = child.content();
        // Drops the unused-bits byte. pkcs8PublicKeyInfo cuts its bit strings the same way, which
        // makes the two results comparable byte for byte.
        return DerBytes(bits.begin() + 1, bits.end());
      }
    }
  } catch (const CertDecodeError&) {
  }
  return std::nullopt;
}

std::pair<std::string, std::optional<DerBytes>> pkcs8PublicKeyInfo(const DerBytes& key) {
  try {
    std::vector<DerNode> e = readDerNode(key).children();
    // A PKCS#8 key starts with version, algorithm and private key; optional elements follow from
    // index 3.
    if (e.size() < 3) return {"(unknown)", std::nullopt};
    std::string oid = "(unknown)";
    for (const DerNode& child : e[1].children()) {
      if (child.tag == 0x06) {
        oid = decodeOid(child.content());
        break;
      }
    }
    for (size_t i = 3; i < e.size(); ++i) {
      // Tag 0x81 is the optional public key of the newer PKCS#8 form. It is preferred to the copy
      // an elliptic curve key may hold inside.
      if (e[i].tag == 0x81 && e[i].contentLength() > 0) {
        DerBytes bits = e[i].content();
        return {oid, DerBytes(bits.begin() + 1, bits.end())};
      }
    }
    // This OID means an elliptic curve key. Its private key bytes are a DER structure of their
    // own, which may carry the public key as a bit string wrapped in tag 0xA1. For other
    // algorithms only the OID is returned.
    if (oid == "1.2.840.10045.2.1") {
      DerNode inner = readDerNode(e[2].content());
      for (const DerNode& child : inner.children()) {
        if (child.tag != 0xA1) continue;
        std::vector<DerNode> wrapped = child.children();
        if (!wrapped.empty() && wrapped[0].tag == 0x03 && wrapped[0].contentLength() > 0) {
          DerBytes bits = wrapped[0].content();
          return {oid, DerBytes(bits.begin() + 1, bits.end())};
        }
      }
    }
    return {oid, std::nullopt};
  } catch (const CertDecodeError&) {
    return {"(parse-error)", std::nullopt};
  }
}
