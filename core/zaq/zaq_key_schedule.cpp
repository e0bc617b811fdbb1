/*
 * Derives a channel's root key by hashing a text label, and builds the parameter maps that carry a
 * key to a cipher job. The label joins the version, channel uuid and stored settings, and
 * withKeyEntries adds the encoded key and the associated data to a copy of the caller's map. Any
 * change to the label text or the chosen hash gives different keys, so all members must build it
 * identically.
 */
#include "core/zaq/zaq_key_schedule.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <memory>

#include "core/data/records/zaq_data.h"
#include "core/zaq/zaq_errors.h"

namespace {

const EVP_MD* digestOf(ZaqKdfFunction function) {
  switch (function) {
    case ZaqKdfFunction::sha256:
      return EVP_sha256();
    case ZaqKdfFunction::sha384:
      return EVP_sha384();
    case ZaqKdfFunction::sha512:
      return EVP_sha512();
    case ZaqKdfFunction::blake2b512:
      return EVP_blake2b512();
  }
  return EVP_sha256();
}

// Missing settings count as 0 in both the label and the associated data, so the two agree.
int64_t comboOf(const ZAQData* zaq) { return zaq ? zaq->combo() : 0; }
int64_t iterationsOf(const ZAQData* zaq) { return zaq ? zaq->iterations() : 0; }

}  // namespace

ZaqKdfFunction ZaqKeySchedule::kdfFunctionOf(const ZAQData* zaq) {
  // Missing settings become an empty value and take the same normalizing path as a stored number,
  // which keeps the fallback in one place.
  const vessa::Value number = zaq ? vessa::Value(zaq->kdfFunction()) : vessa::Value();
  return zaqKdfFunctionFromInt(normalizeZaqKdfFunctionValue(number));
}

vessa::Bytes ZaqKeySchedule::hash(ZaqKdfFunction function, const vessa::Bytes& data) {
  const EVP_MD* md = digestOf(function);
  // For a null digest EVP_MD_get_size would report a negative size, which the cast below would
  // turn into a huge allocation.
  if (!md) throw ZaqStateError("Key derivation hash " + zaqKdfFunctionName(function) + " missing");
  vessa::Bytes out(static_cast<size_t>(EVP_MD_get_size(md)));
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1)
    throw ZaqStateError("Key derivation hash " + zaqKdfFunctionName(function) + " failed");
  out.resize(length);
  return out;
}

std::string ZaqKeySchedule::rootLabel(const ZAQData* zaq, const std::string& channelUuid) {
  return std::string("qex|") + kVersion + "|root|" + channelUuid +
         "|combo:" + std::to_string(comboOf(zaq)) + "|iter:" + std::to_string(iterationsOf(zaq));
}

vessa::Bytes ZaqKeySchedule::deriveRootKey(const ZAQData* zaq, const std::string& channelUuid) {
  const std::string label = rootLabel(zaq, channelUuid);
  vessa::Bytes digest = hash(kdfFunctionOf(zaq), vessa::Bytes(label.begin(), label.end()));
  // Every digest offered has at least 32 bytes, so this range stays inside it. With SHA-512 the
  // last 32 of 64 bytes are dropped.
  vessa::Bytes root(digest.begin(), digest.begin() + 32);
  sodium_memzero(digest.data(), digest.size());
  return root;
}

ZaqPhase1KeyMaterial ZaqKeySchedule::buildMessageParams(const vessa::Map& profileParams,
                                                        const ZAQData* zaq,
                                                        const std::string& channelUuid,
                                                        bool isOwnOutgoing) {
  const std::string label = rootLabel(zaq, channelUuid);
  // The digest is kept whole here, unlike in deriveRootKey: SHA-256 gives the same 32 bytes in
  // both, but SHA-512 gives 64 here and 32 there.
  vessa::Bytes root = hash(kdfFunctionOf(zaq), vessa::Bytes(label.begin(), label.end()));
  ZaqPhase1KeyMaterial material{
      withKeyEntries(profileParams, zaq, channelUuid, kVersion, 0, root, isOwnOutgoing)};
  // The map now holds the root as text, so the raw bytes can go. That text is still key material
  // for as long as the map lives.
  sodium_memzero(root.data(), root.size());
  return material;
}

vessa::Map ZaqKeySchedule::withKeyEntries(const vessa::Map& params, const ZAQData* zaq,
                                          const std::string& channelUuid,
                                          const std::string& version, int64_t messageSequence,
                                          const vessa::Bytes& key, bool isOwnOutgoing) {
  const ZaqKdfFunction kdf = kdfFunctionOf(zaq);
  vessa::Map out = params;
  out.set("phase1_key_schedule_version", version);
  out.set("phase1_kdf_function", zaqKdfFunctionName(kdf));
  out.set("phase1_kdf_function_value", zaqKdfFunctionValue(kdf));
  out.set("phase1_effective_sequence", messageSequence);
  out.set("phase1_root_key_b64", keyText(key));
  // Version and sequence come from the same arguments as the entries above, so the map and its
  // associated data cannot disagree.
  out.set("phase1_associated_data",
          associatedData(zaq, channelUuid, version, messageSequence, isOwnOutgoing));
  return out;
}

vessa::Map ZaqKeySchedule::associatedData(const ZAQData* zaq, const std::string& channelUuid,
                                          const std::string& version, int64_t messageSequence,
                                          bool isOwnOutgoing) {
  const ZaqKdfFunction kdf = kdfFunctionOf(zaq);
  return vessa::Map{{"v", version},
                    {"channel_uuid", channelUuid},
                    {"zaq_combo", comboOf(zaq)},
                    {"zaq_iterations", iterationsOf(zaq)},
                    {"message_sequence", messageSequence},
                    {"direction", isOwnOutgoing ? "out" : "in"},
                    {"kdf_function", zaqKdfFunctionName(kdf)},
                    {"kdf_function_value", zaqKdfFunctionValue(kdf)}};
}

std::string ZaqKeySchedule::keyText(const vessa::Bytes& key) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The length macro counts a terminating zero: a 32-byte key gives 44, which is 43 characters
  // plus the zero cut off below.
  std::string out(sodium_base64_ENCODED_LEN(key.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), key.data(), key.size(), variant);
  out.resize(out.size() - 1);  // the encoder's terminating zero
  return out;
}
