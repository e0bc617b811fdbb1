// The message engine's view of message cryptography: a message map in, ciphertext out, and
// back. `CryptoZaq` is the one implementation; tests may stand in their own.
#pragma once

#include <QCoro/QCoroTask>

#include "core/crypto/crypto_context.h"
#include "vessa/value.h"

class CryptoAbstract {
 public:
  virtual ~CryptoAbstract() = default;

  virtual QCoro::Task<vessa::Bytes> encrypt(vessa::Map message, CryptoContext context) = 0;
  virtual QCoro::Task<vessa::Map> decrypt(vessa::Bytes ciphertext, CryptoContext context) = 0;
};
