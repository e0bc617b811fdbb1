/*
 * Hashes the text's bytes with Qt's SHA-256 and keeps 16 hex digits, the digest's first 8 bytes.
 */
#include "core/utilz/log_fingerprint.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>

std::string logFingerprint(std::string_view secret) {
  const QByteArray digest = QCryptographicHash::hash(
      QByteArrayView(secret.data(), static_cast<qsizetype>(secret.size())),
      QCryptographicHash::Sha256);
  return digest.toHex().left(16).toStdString();
}
