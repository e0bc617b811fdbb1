// The message engine's view of message cryptography: a message map in, ciphertext out, and
// back. `CryptoZaq` is the one implementation; tests may stand in their own.
#pragma once

#include <QCoro/QCoroTask>
#include <exception>
#include <vector>

#include "core/crypto/crypto_context.h"
#include "vessa/value.h"

class CryptoAbstract {
 public:
  // One ciphertext of a batch, with its context.
  struct Sealed {
    vessa::Bytes ciphertext;
    CryptoContext context;
  };
  // What became of one: the message, or the failure `decrypt` would have thrown for it.
  struct Opened {
    vessa::Map message;
    std::exception_ptr failure;
  };

  virtual ~CryptoAbstract() = default;

  virtual QCoro::Task<vessa::Bytes> encrypt(vessa::Map message, CryptoContext context) = 0;
  virtual QCoro::Task<vessa::Map> decrypt(vessa::Bytes ciphertext, CryptoContext context) = 0;
  // Several decryptions at once (a page of stored messages), answered in their order; one
  // failing leaves the others alone. By default every `decrypt` is started at once and the
  // answers are collected in turn.
  virtual QCoro::Task<std::vector<Opened>> decryptAll(std::vector<Sealed> batch);
};
