// The cipher settings of one channel's attachment files: the channel profile's cipher
// sequence and its parameter map with the phase1 key entries (incoming direction), so every
// member can read every file of the channel. Never changed after construction; its text form
// shows no key material.
#pragma once

#include <string>
#include <vector>

#include "vessa/value.h"

class AttachmentCryptoContext {
 public:
  AttachmentCryptoContext(std::vector<int> cipherSequence, vessa::Map params)
      : cipherSequence_(std::move(cipherSequence)), params_(std::move(params)) {}

  const std::vector<int>& cipherSequence() const { return cipherSequence_; }
  const vessa::Map& params() const { return params_; }

  // "AttachmentCryptoContext(ciphers: [12, 13], params: 9 entries)".
  std::string toString() const;

 private:
  std::vector<int> cipherSequence_;
  vessa::Map params_;
};
