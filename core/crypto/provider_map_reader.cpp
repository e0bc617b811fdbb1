/*
 * Turns a missing key or an unknown provider name into an error that starts with the record's
 * name; `provider` goes through the checked `get` before its text is matched against the known
 * names.
 */
#include "core/crypto/provider_map_reader.h"

#include "core/crypto/provider_probe_result.h"

const vessa::Value& ProviderMapReader::required(const char* key) const {
  const vessa::Value* v = map_.find(key);
  if (!v) throw RecordTypeError(record_ + ": missing key " + key);
  return *v;
}

ZaqCryptoProvider ProviderMapReader::provider(const char* key) const {
  return providerNamed(get<std::string>(key));
}

ZaqCryptoProvider ProviderMapReader::providerNamed(const std::string& name) const {
  auto p = zaqCryptoProviderFromName(name);
  if (!p) throw RecordFormatError(record_ + ": unknown provider name");
  return *p;
}
