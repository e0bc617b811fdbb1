#include "core/relay/pem_codec.h"

#include <QtCore/QByteArray>
#include <string_view>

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

DerBytes pemToDer(const std::string& pem) {
  QByteArray base64;
  size_t start = 0;
  while (start <= pem.size()) {
    size_t end = pem.find('\n', start);
    if (end == std::string::npos) end = pem.size();
    size_t lineEnd = end > start && pem[end - 1] == '\r' ? end - 1 : end;
    std::string_view line(pem.data() + start, lineEnd - start);
    if (!line.empty() && !line.starts_with("-----")) base64.append(line.data(), line.size());
    start = end + 1;
  }
  if (base64.isEmpty()) throw PemFormatError("PEM block contains no base64 data");
  auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) throw PemFormatError("PEM block contains invalid base64 data");
  return DerBytes(decoded.decoded.begin(), decoded.decoded.end());
}
