#include "core/relay/pem_codec.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <QtCore/QByteArray>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// The lines of a PEM text: split at line feeds, a carriage return before the line feed dropped.
std::vector<std::string_view> pemLines(const std::string& pem) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= pem.size()) {
    size_t end = pem.find('\n', start);
    if (end == std::string::npos) end = pem.size();
    size_t lineEnd = end > start && pem[end - 1] == '\r' ? end - 1 : end;
    lines.emplace_back(pem.data() + start, lineEnd - start);
    start = end + 1;
  }
  return lines;
}

// Every non-empty line that does not start with "-----", joined and read as standard base64.
DerBytes decodePemBody(const std::vector<std::string_view>& lines) {
  QByteArray base64;
  for (std::string_view line : lines)
    if (!line.empty() && !line.starts_with("-----")) base64.append(line.data(), line.size());
  if (base64.isEmpty()) throw PemFormatError("PEM block contains no base64 data");
  auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) throw PemFormatError("PEM block contains invalid base64 data");
  return DerBytes(decoded.decoded.begin(), decoded.decoded.end());
}

struct PemBlock {
  std::string label;
  std::vector<std::string_view> lines;
};

constexpr std::string_view kBeginMark = "-----BEGIN ";

// The label of a BEGIN line ("-----BEGIN X-----" gives "X"), or none for any other line.
std::optional<std::string> beginLabel(std::string_view line) {
  if (!line.starts_with(kBeginMark)) return std::nullopt;
  line.remove_prefix(kBeginMark.size());
  while (line.ends_with('-')) line.remove_suffix(1);
  return std::string(line);
}

// How an error names a block's label: a well-known label quoted; any other text after
// "-----BEGIN " may be the pasted key itself (a broken marker line), so it is never repeated.
std::string labelText(const std::string& label) {
  static constexpr std::string_view kKnown[] = {
      "CERTIFICATE",     "PRIVATE KEY",         "RSA PRIVATE KEY",       "EC PRIVATE KEY",
      "DSA PRIVATE KEY", "PUBLIC KEY",          "ENCRYPTED PRIVATE KEY", "RSA PUBLIC KEY",
      "X509 CRL",        "CERTIFICATE REQUEST", "TRUSTED CERTIFICATE",   "EC PARAMETERS"};
  for (std::string_view known : kKnown)
    if (label == known) return "'" + label + "'";
  return "of an unknown kind";
}

// The labelled blocks of the text; none when the text has no BEGIN line. A block runs to its
// END line or to the end of the text; lines outside blocks are left out.
std::vector<PemBlock> pemBlocks(const std::vector<std::string_view>& lines) {
  std::vector<PemBlock> blocks;
  bool inside = false;
  for (std::string_view line : lines) {
    if (auto label = beginLabel(line)) {
      blocks.push_back({std::move(*label), {}});
      inside = true;
    } else if (line.starts_with("-----END")) {
      inside = false;
    } else if (inside) {
      blocks.back().lines.push_back(line);
    }
  }
  return blocks;
}

// Whether `der` is exactly one X.509 certificate.
bool isCertificate(const DerBytes& der) {
  const unsigned char* p = der.data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, long(der.size())),
                                                   X509_free);
  return cert && p == der.data() + der.size();
}

// Whether `der` is exactly one unencrypted PKCS#8 key that OpenSSL can use.
bool isPkcs8Key(const DerBytes& der) {
  const unsigned char* p = der.data();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, long(der.size())), PKCS8_PRIV_KEY_INFO_free);
  if (!info || p != der.data() + der.size()) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKCS82PKEY(info.get()),
                                                          EVP_PKEY_free);
  return key != nullptr;
}

}  // namespace

std::string derToPem(const DerBytes& der, const std::string& label) {
  QByteArray body =
      QByteArray(reinterpret_cast<const char*>(der.data()), qsizetype(der.size())).toBase64();
  std::string out = "-----BEGIN " + label + "-----\n";
  for (qsizetype i = 0; i < body.size(); i += 64) {
    out.append(body.constData() + i, size_t(std::min<qsizetype>(64, body.size() - i)));
    out += "\n";
  }
  out += "-----END " + label + "-----";
  return out;
}

DerBytes pemBytes(const DerBytes& der, const std::string& label) {
  std::string text = derToPem(der, label);
  return DerBytes(text.begin(), text.end());
}

DerBytes pemToDer(const std::string& pem) { return decodePemBody(pemLines(pem)); }

DerBytes pemToCheckedDer(const std::string& pem, PemContent expected) {
  const std::vector<std::string_view> lines = pemLines(pem);
  const std::vector<PemBlock> blocks = pemBlocks(lines);
  DerBytes der;
  if (blocks.empty()) {
    der = decodePemBody(lines);
  } else {
    if (blocks.size() != 1)
      throw PemFormatError("PEM field holds " + std::to_string(blocks.size()) +
                           " blocks; expected exactly one");
    const std::string wanted = expected == PemContent::certificate ? "CERTIFICATE" : "PRIVATE KEY";
    if (blocks.front().label != wanted)
      throw PemFormatError("PEM block is " + labelText(blocks.front().label) + "; expected '" +
                           wanted + "'");
    der = decodePemBody(blocks.front().lines);
  }
  const bool valid = expected == PemContent::certificate ? isCertificate(der) : isPkcs8Key(der);
  // A refused parse leaves OpenSSL's error queue for the next TLS call to trip over.
  ERR_clear_error();
  if (!valid)
    throw PemFormatError(expected == PemContent::certificate
                             ? "PEM block does not hold a valid certificate"
                             : "PEM block does not hold a valid PKCS#8 key");
  return der;
}
