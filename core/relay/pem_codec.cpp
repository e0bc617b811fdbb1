#include "core/relay/pem_codec.h"

#include <QtCore/QByteArray>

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
