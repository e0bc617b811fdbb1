// Reads the map forms of the probe and benchmark records: required keys of a fixed kind, with
// errors that name the record and the key, never the value.
#pragma once

#include <optional>
#include <string>

#include "core/data/records/record_errors.h"
#include "core/utilz/value_cast.h"
#include "core/zaq/zaq_crypto_provider.h"
#include "vessa/value.h"

class ProviderMapReader {
 public:
  ProviderMapReader(const vessa::Map& map, std::string record)
      : map_(map), record_(std::move(record)) {}

  // Throws RecordTypeError when the key is missing.
  const vessa::Value& required(const char* key) const;
  bool has(const char* key) const { return map_.contains(key); }

  // The key's value as a T; missing or of another kind: RecordTypeError.
  template <typename T>
  T get(const char* key) const {
    try {
      return valueAs<T>(required(key));
    } catch (const ValueCastError& e) {
      throw RecordTypeError(record_ + ": key " + key + ": " + e.what());
    }
  }
  // Null gives none.
  template <typename T>
  std::optional<T> nullable(const char* key) const {
    if (required(key).isNull()) return std::nullopt;
    return get<T>(key);
  }
  // A provider name; one that names no provider throws RecordFormatError.
  ZaqCryptoProvider provider(const char* key) const;
  ZaqCryptoProvider providerNamed(const std::string& name) const;

  const std::string& record() const { return record_; }

 private:
  const vessa::Map& map_;
  std::string record_;
};
