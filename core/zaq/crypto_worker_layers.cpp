/*
 * Adds or removes one cipher, MAC or digest layer on a byte buffer, with the work done by either
 * libsodium or OpenSSL. The whole-buffer calls meet in executeLayerInPlace, which picks a helper
 * by cipher id; the helper derives the layer key, asks libraryFor which library to run, and
 * rearranges the buffer around the result. That choice is made by timing both libraries at a
 * primitive's first use and is then shared by the whole process, while OpenSSL contexts belong to
 * one thread. Argon2id stands apart as a one-way hash that replaces its input. SealingLayer
 * produces the same layers piece by piece on OpenSSL: construct it, call update for the payload in
 * order, then finish once for the tag.
 */
#include "core/zaq/crypto_worker_layers.h"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "core/zaq/cipher_constants.h"
#include "core/zaq/zaq_errors.h"
#include "core/zaq/zaq_layer_keys.h"
#include "core/zaq/zaq_params.h"

namespace {

using Bytes = vessa::Bytes;
using Primitive = CryptoWorkerLayers::Primitive;
using Library = CryptoWorkerLayers::Library;
constexpr size_t kAeadTagBytes = 16;
// Output length of both HMAC-SHA512 and BLAKE2b here, and also the length of the HMAC layer key.
// Digest buffers, the trailing field of those layers and the checks on written lengths depend on
// it together.
constexpr size_t kMacBytes = 64;
// OpenSSL counts lengths in int: longer inputs go through in pieces of this size.
constexpr size_t kOpensslPiece = size_t{1} << 30;

// The local static makes the first caller run sodium_init while others wait. It returns 1 when the
// library was already initialised, hence the test for >= 0. A failure is remembered, so later
// calls throw as well.
void ensureSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw ZaqStateError("libsodium failed to initialise");
}

// ---- OpenSSL: algorithms fetched once per process, contexts kept per thread ----

struct OpensslAlgorithms {
  // A fetch gives null when no loaded provider offers the algorithm. The null is kept as the sign
  // of "not available", which isUsable and runsInPieces test, so one missing algorithm does not
  // stop the others.
  EVP_CIPHER* aesGcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  EVP_CIPHER* chaCha = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MD* blake2b = EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr);
};

// Never freed: threads may still use them while statics go away.
const OpensslAlgorithms& algorithms() {
  static const OpensslAlgorithms* a = new OpensslAlgorithms;
  return *a;
}

// An HMAC context set to SHA-512, to be keyed by EVP_MAC_init; null when OpenSSL has none.
EVP_MAC_CTX* newHmacSha512() {
  if (!algorithms().hmac) return nullptr;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(algorithms().hmac);
  char digest[] = "SHA512";
  // Length 0 makes OpenSSL measure the string itself. The name sits in a writable array because
  // the constructor function takes a non-const pointer; both array and parameters need to live
  // only until the set call returns.
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_END};
  if (ctx && EVP_MAC_CTX_set_params(ctx, params) != 1) {
    EVP_MAC_CTX_free(ctx);
    ctx = nullptr;
  }
  return ctx;
}

// Making a context per call costs more than a small layer; a context re-keyed for the next
// call keeps its algorithm's set-up.
struct OpensslContexts {
  EVP_CIPHER_CTX* aesGcm = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* chaCha = EVP_CIPHER_CTX_new();
  EVP_MAC_CTX* hmacSha512;
  EVP_MD_CTX* blake2b = EVP_MD_CTX_new();
  OpensslContexts() : hmacSha512(newHmacSha512()) {}
  ~OpensslContexts() {
    EVP_CIPHER_CTX_free(aesGcm);
    EVP_CIPHER_CTX_free(chaCha);
    EVP_MAC_CTX_free(hmacSha512);
    EVP_MD_CTX_free(blake2b);
  }
  // The destructor frees raw pointers, so a copy would free each context twice.
  OpensslContexts(const OpensslContexts&) = delete;
  OpensslContexts& operator=(const OpensslContexts&) = delete;
};

// A context holds the state of one running operation, so two threads must not share one. Within a
// thread each call starts by initialising its context again, which discards whatever an earlier,
// possibly failed, call left there.
OpensslContexts& contexts() {
  thread_local OpensslContexts c;
  return c;
}

// Runs `n` bytes through a cipher context, in pieces OpenSSL can count.
bool opensslUpdate(EVP_CIPHER_CTX* ctx, const uint8_t* in, uint8_t* out, size_t n) {
  // OpenSSL insists on reporting an output length, but it is not needed: both AEADs are
  // stream-like and give one output byte per input byte, so `done` serves as the offset for both
  // sides. With n = 0 the loop is skipped and the result is true.
  int len = 0;
  for (size_t done = 0; done < n;) {
    const size_t piece = std::min(n - done, kOpensslPiece);
    if (EVP_CipherUpdate(ctx, out + done, &len, in + done, static_cast<int>(piece)) != 1)
      return false;
    done += piece;
  }
  return true;
}

// A null output pointer is how OpenSSL is told that the bytes are associated data, to be
// authenticated but not encrypted. It must run after the key and nonce are set and before the
// first payload byte. Absent data arrives as length 0 and makes no call.
bool opensslAad(EVP_CIPHER_CTX* ctx, const uint8_t* ad, size_t adLen) {
  int len = 0;
  for (size_t done = 0; done < adLen;) {
    const size_t piece = std::min(adLen - done, kOpensslPiece);
    if (EVP_CipherUpdate(ctx, nullptr, &len, ad + done, static_cast<int>(piece)) != 1) return false;
    done += piece;
  }
  return true;
}

// One AEAD call of OpenSSL: seals `n` bytes from `in` to `out` and writes the tag to `tag`,
// or opens them and checks `tag`.
bool opensslAead(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, bool seal, const uint8_t* in,
                 uint8_t* out, size_t n, uint8_t* tag, const uint8_t* ad, size_t adLen,
                 const uint8_t* nonce12, const uint8_t* key) {
  if (!ctx || !cipher) return false;
  int len = 0;
  // The final call needs somewhere to write, though these modes have no padding and leave no bytes
  // to flush.
  uint8_t last[16];
  if (EVP_CipherInit_ex2(ctx, cipher, key, nonce12, seal ? 1 : 0, nullptr) != 1 ||
      !opensslAad(ctx, ad, adLen) || !opensslUpdate(ctx, in, out, n))
    return false;
  // The tag exists only after the final call when sealing, but must be supplied before it when
  // opening, because the final call does the comparison. By then the opened bytes are already in
  // `out`, so a caller must discard them when this returns false.
  if (seal)
    return EVP_CipherFinal_ex(ctx, last, &len) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kAeadTagBytes, tag) == 1;
  return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kAeadTagBytes, tag) == 1 &&
         EVP_CipherFinal_ex(ctx, last, &len) == 1;
}

// ---- the primitives on each library ----
//
// An AEAD seals `n` bytes from `in` to `out` (the same place or apart) and writes its 16-byte
// tag to `tag`, or opens them against `tag`; false when it failed (a tag that does not match,
// on opening).
using AeadFn = bool (*)(bool seal, const uint8_t* in, uint8_t* out, size_t n, uint8_t* tag,
                        const uint8_t* ad, size_t adLen, const uint8_t* nonce, const uint8_t* key);
// A MAC or digest of `n` bytes into 64 bytes at `out`; the digest takes no key.
using DigestFn = bool (*)(const uint8_t* key, size_t keyLen, const uint8_t* data, size_t n,
                          uint8_t* out);

// libsodium's AEADs share one call shape; in place is `in == out`.
template <auto encrypt, auto decrypt>
bool sodiumAead(bool seal, const uint8_t* in, uint8_t* out, size_t n, uint8_t* tag,
                const uint8_t* ad, size_t adLen, const uint8_t* nonce, const uint8_t* key) {
  // The null after `tag` drops the reported tag length, which is fixed at 16; the other null is a
  // secret-nonce argument these constructions do not use. Both functions return 0 on success, and
  // decryption returns -1 when the tag does not match.
  if (seal) return encrypt(out, tag, nullptr, in, n, ad, adLen, nullptr, nonce, key) == 0;
  return decrypt(out, nullptr, in, n, tag, ad, adLen, nonce, key) == 0;
}

constexpr AeadFn sodiumAesGcm =
    sodiumAead<crypto_aead_aes256gcm_encrypt_detached, crypto_aead_aes256gcm_decrypt_detached>;
constexpr AeadFn sodiumChaCha = sodiumAead<crypto_aead_chacha20poly1305_ietf_encrypt_detached,
                                           crypto_aead_chacha20poly1305_ietf_decrypt_detached>;
constexpr AeadFn sodiumXChaCha = sodiumAead<crypto_aead_xchacha20poly1305_ietf_encrypt_detached,
                                            crypto_aead_xchacha20poly1305_ietf_decrypt_detached>;

bool opensslAesGcmFn(bool seal, const uint8_t* in, uint8_t* out, size_t n, uint8_t* tag,
                     const uint8_t* ad, size_t adLen, const uint8_t* nonce, const uint8_t* key) {
  return opensslAead(contexts().aesGcm, algorithms().aesGcm, seal, in, out, n, tag, ad, adLen,
                     nonce, key);
}

bool opensslChaCha(bool seal, const uint8_t* in, uint8_t* out, size_t n, uint8_t* tag,
                   const uint8_t* ad, size_t adLen, const uint8_t* nonce, const uint8_t* key) {
  return opensslAead(contexts().chaCha, algorithms().chaCha, seal, in, out, n, tag, ad, adLen,
                     nonce, key);
}

// OpenSSL has no XChaCha20-Poly1305: it runs as OpenSSL's ChaCha20-Poly1305 under the subkey
// from libsodium's HChaCha20 over the first 16 nonce bytes, with four zero bytes and the last
// 8 as its nonce.
void xChaChaAsChaCha(const uint8_t* nonce24, const uint8_t* key, uint8_t* subkey,
                     uint8_t* nonce12) {
  // The null last argument selects the standard ChaCha constants, which are needed to get the same
  // subkey as libsodium's own XChaCha20-Poly1305.
  crypto_core_hchacha20(subkey, nonce24, key, nullptr);
  std::memset(nonce12, 0, 4);
  // Nonce bytes 0 to 15 went into the subkey; bytes 16 to 23 land at positions 4 to 11 here.
  // Together the two outputs depend on all 24 bytes.
  std::memcpy(nonce12 + 4, nonce24 + 16, 8);
}

bool opensslXChaCha(bool seal, const uint8_t* in, uint8_t* out, size_t n, uint8_t* tag,
                    const uint8_t* ad, size_t adLen, const uint8_t* nonce, const uint8_t* key) {
  uint8_t subkey[32];
  uint8_t nonce12[12];
  xChaChaAsChaCha(nonce, key, subkey, nonce12);
  const bool ok = opensslChaCha(seal, in, out, n, tag, ad, adLen, nonce12, subkey);
  sodium_memzero(subkey, sizeof subkey);
  return ok;
}

bool sodiumHmacSha512(const uint8_t* key, size_t keyLen, const uint8_t* data, size_t n,
                      uint8_t* out) {
  // The multi-step form is used because it accepts a key of any length, while the one-call form
  // fixes it at 32 bytes and the layer uses 64. The state is wiped since it is derived from the
  // key.
  crypto_auth_hmacsha512_state state;
  crypto_auth_hmacsha512_init(&state, key, keyLen);
  crypto_auth_hmacsha512_update(&state, data, n);
  crypto_auth_hmacsha512_final(&state, out);
  sodium_memzero(&state, sizeof state);
  return true;
}

bool opensslHmacSha512(const uint8_t* key, size_t keyLen, const uint8_t* data, size_t n,
                       uint8_t* out) {
  EVP_MAC_CTX* ctx = contexts().hmacSha512;
  size_t written = 0;
  // Passing a key restarts the context under it, and the null parameters keep the SHA-512 setting
  // made by newHmacSha512. The written length is checked so that a result of another size cannot
  // pass for a full tag.
  return ctx && EVP_MAC_init(ctx, key, keyLen, nullptr) == 1 && EVP_MAC_update(ctx, data, n) == 1 &&
         EVP_MAC_final(ctx, out, &written, kMacBytes) == 1 && written == kMacBytes;
}

bool sodiumBlake2b(const uint8_t*, size_t, const uint8_t* data, size_t n, uint8_t* out) {
  // A null key with a 64-byte output gives plain unkeyed BLAKE2b-512, the same function OpenSSL
  // offers under that name. The output length is an input to BLAKE2b, so a shorter request would
  // give a different digest, not a prefix.
  return crypto_generichash(out, kMacBytes, data, n, nullptr, 0) == 0;
}

bool opensslBlake2b(const uint8_t*, size_t, const uint8_t* data, size_t n, uint8_t* out) {
  EVP_MD_CTX* ctx = contexts().blake2b;
  unsigned written = 0;
  return ctx && algorithms().blake2b &&
         EVP_DigestInit_ex2(ctx, algorithms().blake2b, nullptr) == 1 &&
         EVP_DigestUpdate(ctx, data, n) == 1 && EVP_DigestFinal_ex(ctx, out, &written) == 1 &&
         written == kMacBytes;
}

// ---- choosing the library of each primitive ----

struct Implementations {
  // Indexed by the numeric value of Library: libsodium's function comes first and OpenSSL's
  // second, so the enum must number them 0 and 1. A primitive fills one of the two arrays and
  // leaves null pointers in the other, which timeLibrary uses to tell an AEAD from a digest.
  AeadFn aead[2];
  DigestFn digest[2];
};

Implementations implementationsOf(Primitive p) {
  switch (p) {
    case Primitive::aesGcm:
      return {{sodiumAesGcm, opensslAesGcmFn}, {}};
    case Primitive::chaCha20Poly1305:
      return {{sodiumChaCha, opensslChaCha}, {}};
    case Primitive::xChaCha20Poly1305:
      return {{sodiumXChaCha, opensslXChaCha}, {}};
    case Primitive::hmacSha512:
      return {{}, {sodiumHmacSha512, opensslHmacSha512}};
    case Primitive::blake2b:
      return {{}, {sodiumBlake2b, opensslBlake2b}};
  }
  return {};
}

size_t indexOf(Primitive p) { return static_cast<size_t>(p); }
size_t indexOf(Library l) { return static_cast<size_t>(l); }

constexpr int kUnchosen = -1;
// One slot per primitive, indexed by its numeric value, holding kUnchosen or a Library as int. A
// new primitive needs another slot with the same start value, since a slot left at 0 would count
// as a choice already made.
std::array<std::atomic<int>, 5> chosenLibrary = {kUnchosen, kUnchosen, kUnchosen, kUnchosen,
                                                 kUnchosen};

// The calling thread's CPU time: a run that another process interrupts does not count the
// wait, so a busy machine does not decide the choice.
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What the library writes for fixed bytes, and how long its fastest of a few runs took.
struct Trial {
  Bytes output;
  double seconds = 1e9;
  bool ok = true;
};

// Seals or digests the same fixed input several times on one library. Since nothing is random, the
// outputs of two libraries can be compared byte for byte, which makes the trial a check of
// agreement as well as of speed.
Trial timeLibrary(Primitive p, Library l) {
  // Large enough that per-call costs do not decide, small enough to stay far below a
  // millisecond for the whole choice.
  constexpr size_t kBytes = 16 * 1024;
  constexpr int kRuns = 4;
  const Implementations impl = implementationsOf(p);
  // Sized for the largest user: HMAC reads all 64 bytes, the AEADs the first 32. In the same way
  // XChaCha20-Poly1305 reads 24 nonce bytes and the other AEADs 12.
  const uint8_t key[64] = {7, 1, 2, 3};
  const uint8_t nonce[24] = {9, 8, 7};
  const uint8_t ad[16] = {1};
  Trial trial;
  Bytes data(kBytes + kMacBytes);
  for (int run = 0; run <= kRuns; ++run) {
    // The AEADs overwrite their input, so without this each run would encrypt the previous result.
    // It also resets the space behind the payload: an AEAD fills 16 of those 64 bytes and the
    // other 48 stay 0x5a, equal for both libraries.
    std::fill(data.begin(), data.end(), static_cast<uint8_t>(0x5a));
    const double start = threadCpuSeconds();
    const bool ok =
        impl.aead[0]
            ? impl.aead[indexOf(l)](true, data.data(), data.data(), kBytes, data.data() + kBytes,
                                    ad, sizeof ad, nonce, key)
            : impl.digest[indexOf(l)](key, sizeof key, data.data(), kBytes, data.data() + kBytes);
    const double seconds = threadCpuSeconds() - start;
    trial.ok = trial.ok && ok;
    // The minimum is taken because disturbances such as cold caches can only add time. Five runs
    // are made and four counted; the first also pays for creating this thread's contexts.
    if (run > 0) trial.seconds = std::min(trial.seconds, seconds);  // run 0 warms up
  }
  trial.output = data;
  return trial;
}

// Speed decides last. A library that cannot run the primitive is ruled out first, and if OpenSSL
// fails or its bytes differ from libsodium's, libsodium is kept, so that switching libraries
// cannot change the layer format. Equal times also go to libsodium.
Library choose(Primitive p) {
  ensureSodium();
  if (!CryptoWorkerLayers::isUsable(p, Library::libsodium)) return Library::openssl;
  if (!CryptoWorkerLayers::isUsable(p, Library::openssl)) return Library::libsodium;
  const Trial sodium = timeLibrary(p, Library::libsodium);
  const Trial openssl = timeLibrary(p, Library::openssl);
  if (!openssl.ok || openssl.output != sodium.output) return Library::libsodium;
  if (!sodium.ok) return Library::openssl;
  return openssl.seconds < sodium.seconds ? Library::openssl : Library::libsodium;
}

// ---- the layers ----

void sodiumSha512(const uint8_t* data, size_t n, uint8_t* out) { crypto_hash_sha512(out, data, n); }

// The layer key into `key` (room for 64 bytes).
void layerKeyInto(const vessa::Map& params, int layerIndex, int cipherId, size_t length,
                  uint8_t* key) {
  ZaqLayerKeys::deriveInto(params, layerIndex, cipherId, length, sodiumSha512, key);
}

// What tells the AEAD layers apart; the 32-byte key and 16-byte tag are common to them. nonceBytes
// must not exceed 24, the size of the local nonce used for opening and of the front room reserved
// by onCopy.
struct SoftwareAead {
  const char* name;
  int cipherId;
  Primitive primitive;
  size_t nonceBytes;
};

constexpr SoftwareAead kAesGcm{"AES-GCM", CipherConstants::aes256Gcm, Primitive::aesGcm, 12};
constexpr SoftwareAead kChaCha{"ChaCha20-Poly1305", CipherConstants::chaCha20Poly1305,
                               Primitive::chaCha20Poly1305, 12};
constexpr SoftwareAead kXChaCha{"XChaCha20-Poly1305", CipherConstants::xChaCha20Poly1305,
                                Primitive::xChaCha20Poly1305, 24};

// The choice is looked up for each layer, so a change through useLibrary takes effect from the
// next one, while a layer already under way keeps the function it fetched.
AeadFn aeadFor(Primitive p) {
  return implementationsOf(p).aead[indexOf(CryptoWorkerLayers::libraryFor(p))];
}

DigestFn digestFor(Primitive p) {
  return implementationsOf(p).digest[indexOf(CryptoWorkerLayers::libraryFor(p))];
}

// The layer is nonce, ciphertext, tag. A 100-byte payload under AES-GCM becomes 128 bytes: nonce
// at 0 to 11, ciphertext at 12 to 111, tag at 112 to 127. XChaCha20-Poly1305 makes it 140 with its
// 24-byte nonce.
void aeadInPlace(const SoftwareAead& aead, ZaqLayerBuffer& buffer, const vessa::Map& params,
                 bool isEncrypt, const std::optional<Bytes>& associatedData, int layerIndex) {
  ensureSodium();
  // Missing and empty associated data both reach the cipher as length 0 and so give the same tag.
  const uint8_t* ad = associatedData ? associatedData->data() : nullptr;
  const size_t adLen = associatedData ? associatedData->size() : 0;
  // Keeps the subtraction for n below from wrapping around. The smallest accepted layer is 28
  // bytes with a 12-byte nonce and 40 with a 24-byte one; exactly that size is a valid layer with
  // an empty payload.
  if (!isEncrypt && buffer.size() < aead.nonceBytes + kAeadTagBytes)
    throw ZaqArgumentError(std::string("Invalid ") + aead.name + " derived-key data length");
  const AeadFn run = aeadFor(aead.primitive);
  uint8_t key[32];
  layerKeyInto(params, layerIndex, aead.cipherId, sizeof key, key);
  bool ok = false;
  if (isEncrypt) {
    // Both ends are grown before any pointer into the buffer is taken, so the pointers below stay
    // right even if growing moves the bytes. The payload then already lies between the two new
    // fields and is encrypted where it is.
    buffer.growFront(aead.nonceBytes);
    buffer.growBack(kAeadTagBytes);
    uint8_t* nonce = buffer.data();
    ZaqLayerKeys::fillRandom(nonce, aead.nonceBytes);
    // The size now includes nonce and tag, so taking them off gives back the payload length: 128 -
    // 12 - 16 = 100.
    const size_t n = buffer.size() - aead.nonceBytes - kAeadTagBytes;
    uint8_t* body = nonce + aead.nonceBytes;
    ok = run(true, body, body, n, body + n, ad, adLen, nonce, key);
  } else {
    const size_t n = buffer.size() - aead.nonceBytes - kAeadTagBytes;
    const uint8_t* layer = std::as_const(buffer).data();
    uint8_t nonce[24];
    uint8_t tag[kAeadTagBytes];
    // Nonce and tag are copied out first, so they remain at hand while the buffer's storage is
    // replaced or its bytes are overwritten.
    std::memcpy(nonce, layer, aead.nonceBytes);
    std::memcpy(tag, layer + aead.nonceBytes + n, kAeadTagBytes);
    const uint8_t* in = layer + aead.nonceBytes;
    if (buffer.isBorrowed()) {
      // The caller's bytes are read once, by the cipher that writes the payload.
      ok = run(false, in, buffer.replaceBorrowed(n), n, tag, ad, adLen, nonce, key);
    } else {
      uint8_t* body = buffer.data() + aead.nonceBytes;
      ok = run(false, body, body, n, tag, ad, adLen, nonce, key);
      // The fields are cut off only once the tag has matched. On failure the buffer is left for
      // the wipe below.
      if (ok) {
        buffer.shrinkFront(aead.nonceBytes);
        buffer.shrinkBack(kAeadTagBytes);
      }
    }
  }
  sodium_memzero(key, sizeof key);
  // A failed open may already have written unauthenticated plaintext into the buffer, so it is
  // wiped before the throw. A failed encryption is reported as a state error, a failed open as an
  // argument error, because there the input or its key material did not fit. The key is cleared
  // before either throw.
  if (!ok) {
    buffer.wipe();
    if (isEncrypt) throw ZaqStateError(std::string(aead.name) + " encryption failed");
    throw ZaqArgumentError(std::string(aead.name) + " authentication failed");
  }
}

// The layer is the payload, left readable, followed by a 64-byte tag: 100 bytes become 164. The
// size check for opening comes before the subtraction that would otherwise wrap; a layer of
// exactly 64 bytes has an empty payload.
void hmacSha512InPlace(ZaqLayerBuffer& buffer, const vessa::Map& params, bool isEncrypt,
                       int layerIndex) {
  ensureSodium();
  if (!isEncrypt && buffer.size() < kMacBytes)
    throw ZaqArgumentError("Invalid HMAC-SHA512 derived-key data length");
  const size_t payloadLen = isEncrypt ? buffer.size() : buffer.size() - kMacBytes;
  uint8_t key[kMacBytes];
  layerKeyInto(params, layerIndex, CipherConstants::hmacSha512, kMacBytes, key);
  uint8_t tag[kMacBytes];
  const bool ok = digestFor(Primitive::hmacSha512)(key, sizeof key, std::as_const(buffer).data(),
                                                   payloadLen, tag);
  sodium_memzero(key, sizeof key);
  if (!ok) throw ZaqStateError("HMAC-SHA512 failed");
  if (isEncrypt) {
    // The tag was computed into a local before the buffer grew, so it covers the payload alone.
    // growBack returns the start of the added bytes.
    std::memcpy(buffer.growBack(kMacBytes), tag, kMacBytes);
    return;
  }
  // The comparison takes the same time wherever the first difference lies, so timing does not show
  // how much of a tag was right. The tag is removed after it matches; on a mismatch the buffer
  // keeps its contents.
  if (!ZaqLayerKeys::constantTimeEquals(tag, std::as_const(buffer).data() + payloadLen, kMacBytes))
    throw ZaqArgumentError("MAC verification failed");
  buffer.shrinkBack(kMacBytes);
}

// Same layout as the HMAC layer, payload then 64 bytes, but without a key: parameters and layer
// index have no influence, and equal payloads give equal layers.
void blake2bInPlace(ZaqLayerBuffer& buffer, bool isEncrypt) {
  ensureSodium();
  if (!isEncrypt && buffer.size() < kMacBytes)
    throw ZaqArgumentError("Invalid BLAKE2b data length");
  const size_t payloadLen = isEncrypt ? buffer.size() : buffer.size() - kMacBytes;
  uint8_t digest[kMacBytes];
  const uint8_t* layer = std::as_const(buffer).data();
  if (!digestFor(Primitive::blake2b)(nullptr, 0, layer, payloadLen, digest))
    throw ZaqStateError("BLAKE2b failed");
  if (isEncrypt) {
    std::memcpy(buffer.growBack(kMacBytes), digest, kMacBytes);
    return;
  }
  if (!ZaqLayerKeys::constantTimeEquals(digest, layer + payloadLen, kMacBytes))
    throw ZaqArgumentError("MAC verification failed");
  buffer.shrinkBack(kMacBytes);
}

// The layer on `data` into a vector of its own: encryption on a copy with room for what it
// adds, decryption reading `data` where it lies.
Bytes onCopy(const Bytes& data, int cipherId, const vessa::Map& params, bool isEncrypt,
             const std::optional<Bytes>& associatedData, int layerIndex) {
  // The room covers the largest additions of any layer here: a 24-byte nonce in front and a
  // 64-byte MAC or digest behind. A layer that adds more needs these numbers raised with it.
  ZaqLayerBuffer buffer = isEncrypt ? ZaqLayerBuffer(data.data(), data.size(), 24, kMacBytes)
                                    : ZaqLayerBuffer::borrowing(data.data(), data.size());
  CryptoWorkerLayers::executeLayerInPlace(buffer, cipherId, params, isEncrypt, associatedData,
                                          layerIndex);
  return std::move(buffer).take();
}

uint32_t argon2Param(const vessa::Map& params, const std::string& key, int64_t def) {
  const int64_t v = ZaqParams::intOr(params, key, def);
  // Checked while still 64 bits wide, because the cast would otherwise turn 4294967297 into 1.
  // Zero and negative values are refused too.
  if (v <= 0 || v > UINT32_MAX) throw ZaqArgumentError("Invalid Argon2id parameter " + key);
  return static_cast<uint32_t>(v);
}

}  // namespace

// libsodium's AES-GCM depends on CPU instructions that sodium_init detects, so initialisation must
// come before the question. For OpenSSL both the fetched algorithm and the calling thread's
// context must exist; XChaCha20-Poly1305 asks for ChaCha20-Poly1305, on which it is built.
bool CryptoWorkerLayers::isUsable(Primitive primitive, Library library) {
  ensureSodium();
  if (library == Library::libsodium)
    return primitive != Primitive::aesGcm || crypto_aead_aes256gcm_is_available();
  const OpensslAlgorithms& a = algorithms();
  switch (primitive) {
    case Primitive::aesGcm:
      return a.aesGcm && contexts().aesGcm;
    case Primitive::chaCha20Poly1305:
    case Primitive::xChaCha20Poly1305:
      return a.chaCha && contexts().chaCha;
    case Primitive::hmacSha512:
      return a.hmac && contexts().hmacSha512;
    case Primitive::blake2b:
      return a.blake2b && contexts().blake2b;
  }
  return false;
}

CryptoWorkerLayers::Library CryptoWorkerLayers::libraryFor(Primitive primitive) {
  std::atomic<int>& slot = chosenLibrary[indexOf(primitive)];
  int chosen = slot.load(std::memory_order_acquire);
  if (chosen == kUnchosen) {
    // Two threads may both time a primitive at first use; the first answer stays.
    int expected = kUnchosen;
    // The exchange succeeds only on a slot still unchosen, so a value stored by another thread or
    // by useLibrary during the timing is kept. The slot is read again afterwards because this
    // thread's own answer may have lost.
    slot.compare_exchange_strong(expected, static_cast<int>(choose(primitive)),
                                 std::memory_order_acq_rel);
    chosen = slot.load(std::memory_order_acquire);
  }
  return static_cast<Library>(chosen);
}

// Overrides the timed choice for the whole process, or sets it before any timing takes place. When
// the library cannot run the primitive, the result is false and the current choice stays.
bool CryptoWorkerLayers::useLibrary(Primitive primitive, Library library) {
  if (!isUsable(primitive, library)) return false;
  chosenLibrary[indexOf(primitive)].store(static_cast<int>(library), std::memory_order_release);
  return true;
}

std::string CryptoWorkerLayers::libraryName(Library library) {
  return library == Library::libsodium ? "libsodium" : "OpenSSL";
}

std::string CryptoWorkerLayers::primitiveName(Primitive primitive) {
  switch (primitive) {
    case Primitive::aesGcm:
      return "AES-256-GCM";
    case Primitive::chaCha20Poly1305:
      return "ChaCha20-Poly1305";
    case Primitive::xChaCha20Poly1305:
      return "XChaCha20-Poly1305";
    case Primitive::hmacSha512:
      return "HMAC-SHA512";
    case Primitive::blake2b:
      return "BLAKE2b";
  }
  return "unknown";
}

Bytes CryptoWorkerLayers::executeCipherLayer(const Bytes& data, int cipherId,
                                             const vessa::Map& params, bool isEncrypt,
                                             const std::optional<Bytes>& associatedData,
                                             int layerIndex) {
  // Handled before onCopy because the hash does not keep the input's layout and needs no working
  // copy. Direction, associated data and layer index play no part in it.
  if (cipherId == CipherConstants::argon2id) return executeArgon2id(data, params);
  return onCopy(data, cipherId, params, isEncrypt, associatedData, layerIndex);
}

void CryptoWorkerLayers::executeLayerInPlace(ZaqLayerBuffer& buffer, int cipherId,
                                             const vessa::Map& params, bool isEncrypt,
                                             const std::optional<Bytes>& associatedData,
                                             int layerIndex) {
  switch (cipherId) {
    case CipherConstants::aes256Gcm:
      return aeadInPlace(kAesGcm, buffer, params, isEncrypt, associatedData, layerIndex);
    case CipherConstants::chaCha20Poly1305:
      return aeadInPlace(kChaCha, buffer, params, isEncrypt, associatedData, layerIndex);
    case CipherConstants::xChaCha20Poly1305:
      return aeadInPlace(kXChaCha, buffer, params, isEncrypt, associatedData, layerIndex);
    case CipherConstants::hmacSha512:
      return hmacSha512InPlace(buffer, params, isEncrypt, layerIndex);
    case CipherConstants::blake2b:
      return blake2bInPlace(buffer, isEncrypt);
    case CipherConstants::argon2id:
      // The buffer is replaced as a whole, since the hash length comes from the parameters and not
      // from the input size. The input is copied into a vector first because executeArgon2id takes
      // one.
      buffer = ZaqLayerBuffer(executeArgon2id(
          Bytes(std::as_const(buffer).data(), std::as_const(buffer).data() + buffer.size()),
          params));
      return;
    default:
      throw ZaqUnsupportedOperation("Cipher not implemented: " +
                                    CipherConstants::getCipherName(cipherId));
  }
}

Bytes CryptoWorkerLayers::executeAesGcm256(const Bytes& data, const vessa::Map& params,
                                           bool isEncrypt,
                                           const std::optional<Bytes>& associatedData,
                                           int layerIndex) {
  return onCopy(data, CipherConstants::aes256Gcm, params, isEncrypt, associatedData, layerIndex);
}

Bytes CryptoWorkerLayers::executeChacha20Poly1305(const Bytes& data, const vessa::Map& params,
                                                  bool isEncrypt,
                                                  const std::optional<Bytes>& associatedData,
                                                  int layerIndex) {
  return onCopy(data, CipherConstants::chaCha20Poly1305, params, isEncrypt, associatedData,
                layerIndex);
}

Bytes CryptoWorkerLayers::executeXChacha20Poly1305(const Bytes& data, const vessa::Map& params,
                                                   bool isEncrypt,
                                                   const std::optional<Bytes>& associatedData,
                                                   int layerIndex) {
  return onCopy(data, CipherConstants::xChaCha20Poly1305, params, isEncrypt, associatedData,
                layerIndex);
}

Bytes CryptoWorkerLayers::executeHmacSha512(const Bytes& data, const vessa::Map& params,
                                            bool isEncrypt, int layerIndex) {
  return onCopy(data, CipherConstants::hmacSha512, params, isEncrypt, std::nullopt, layerIndex);
}

Bytes CryptoWorkerLayers::executeBlake2b(const Bytes& data, bool isEncrypt) {
  return onCopy(data, CipherConstants::blake2b, {}, isEncrypt, std::nullopt, 0);
}

Bytes CryptoWorkerLayers::executeArgon2id(const Bytes& data, const vessa::Map& params) {
  // Argon2 counts memory in KiB, so the default of 65536 is 64 MiB. The hash length also sets the
  // size of the returned vector.
  const uint32_t memory = argon2Param(params, "argon2_memory", 65536);
  const uint32_t parallelism = argon2Param(params, "argon2_parallelism", 4);
  const uint32_t iterations = argon2Param(params, "argon2_iterations", 3);
  const uint32_t length = argon2Param(params, "argon2_hash_length", 32);
  // The salt is the first 16 input bytes, or the bytes 0 to 15 when the input is shorter. Nothing
  // is drawn at random, so the same input and parameters give the same hash again.
  Bytes salt(16);
  if (data.size() >= 16) {
    std::copy(data.begin(), data.begin() + 16, salt.begin());
  } else {
    for (uint8_t i = 0; i < 16; ++i) salt[i] = i;
  }
  // Each input byte is one character of the password, which is hashed as UTF-8.
  Bytes password;
  // A byte becomes at most two, so this is enough for the whole loop. A reallocation part-way
  // would leave a copy of the password in freed memory that the wipe below does not reach.
  password.reserve(data.size() * 2);
  for (uint8_t b : data) {
    if (b < 0x80) {
      password.push_back(b);
    } else {
      // Bytes from 0x80 up take two bytes in UTF-8. For example 0xE9 gives 0xC0 | 3 = 0xC3 and
      // then 0x80 | 0x29 = 0xA9.
      password.push_back(static_cast<uint8_t>(0xC0 | (b >> 6)));
      password.push_back(static_cast<uint8_t>(0x80 | (b & 0x3F)));
    }
  }
  Bytes out(length);
  const int rc =
      argon2id_hash_raw(iterations, memory, parallelism, password.data(), password.size(),
                        salt.data(), salt.size(), out.data(), out.size());
  // The wipe stands before the check of rc so that it also happens when the hash failed and this
  // throws.
  if (!password.empty()) sodium_memzero(password.data(), password.size());
  if (rc != ARGON2_OK)
    throw ZaqArgumentError(std::string("Argon2id failed: ") + argon2_error_message(rc));
  return out;
}

// ---- sealing in pieces ----

struct CryptoWorkerLayers::SealingLayer::Contexts {
  // One of the three is set, according to the cipher id, and update and finish tell the kind of
  // layer by which one is not null. They belong to this layer and not to the thread, so several
  // layers can be open at once without disturbing each other. OpenSSL's free functions accept the
  // null ones.
  EVP_CIPHER_CTX* cipher = nullptr;
  EVP_MAC_CTX* mac = nullptr;
  EVP_MD_CTX* digest = nullptr;
  ~Contexts() {
    EVP_CIPHER_CTX_free(cipher);
    EVP_MAC_CTX_free(mac);
    EVP_MD_CTX_free(digest);
  }
};

// Asks about OpenSSL alone, because pieces run there whatever libraryFor would choose. Argon2id
// falls to the default and is refused.
bool CryptoWorkerLayers::SealingLayer::runsInPieces(int cipherId) {
  switch (cipherId) {
    case CipherConstants::aes256Gcm:
      return algorithms().aesGcm != nullptr;
    case CipherConstants::chaCha20Poly1305:
    case CipherConstants::xChaCha20Poly1305:
      return algorithms().chaCha != nullptr;
    case CipherConstants::hmacSha512:
      return algorithms().hmac != nullptr;
    case CipherConstants::blake2b:
      return algorithms().blake2b != nullptr;
    default:
      return false;
  }
}

// Does all the set-up, so update has nothing but payload to handle. If it throws, contexts_ is
// already a complete member and frees what was created up to then.
CryptoWorkerLayers::SealingLayer::SealingLayer(int cipherId, const vessa::Map& params,
                                               const std::optional<Bytes>& associatedData,
                                               int layerIndex)
    : cipherId_(cipherId), contexts_(std::make_unique<Contexts>()) {
  ensureSodium();
  if (!runsInPieces(cipherId))
    throw ZaqUnsupportedOperation("Cipher not implemented in pieces: " +
                                  CipherConstants::getCipherName(cipherId));
  const uint8_t* ad = associatedData ? associatedData->data() : nullptr;
  const size_t adLen = associatedData ? associatedData->size() : 0;
  bool ok = false;
  if (cipherId == CipherConstants::hmacSha512) {
    uint8_t key[kMacBytes];
    layerKeyInto(params, layerIndex, cipherId, sizeof key, key);
    contexts_->mac = newHmacSha512();
    ok = contexts_->mac && EVP_MAC_init(contexts_->mac, key, sizeof key, nullptr) == 1;
    sodium_memzero(key, sizeof key);
  } else if (cipherId == CipherConstants::blake2b) {
    contexts_->digest = EVP_MD_CTX_new();
    ok = contexts_->digest &&
         EVP_DigestInit_ex2(contexts_->digest, algorithms().blake2b, nullptr) == 1;
  } else {
    const bool aes = cipherId == CipherConstants::aes256Gcm;
    // The nonce is kept in the object because finish returns just the tag. To match the
    // whole-buffer layout it has to be written in front of the ciphertext.
    nonceBytes_ = cipherId == CipherConstants::xChaCha20Poly1305 ? 24 : 12;
    ZaqLayerKeys::fillRandom(nonce_, nonceBytes_);
    uint8_t key[32];
    layerKeyInto(params, layerIndex, cipherId, sizeof key, key);
    // XChaCha20-Poly1305 as the whole-buffer layer runs it on OpenSSL.
    uint8_t nonce12[12];
    // For the 24-byte nonce the derived subkey takes the place of the layer key, after which all
    // three ciphers go through the same initialisation with 32 key bytes and a 12-byte nonce.
    if (nonceBytes_ == 24) {
      uint8_t subkey[32];
      xChaChaAsChaCha(nonce_, key, subkey, nonce12);
      std::memcpy(key, subkey, sizeof key);
      sodium_memzero(subkey, sizeof subkey);
    } else {
      std::memcpy(nonce12, nonce_, 12);
    }
    contexts_->cipher = EVP_CIPHER_CTX_new();
    // The 1 selects encryption. Associated data is fed in here because OpenSSL takes it ahead of
    // the payload, so it must be known in full when the layer is constructed.
    ok = contexts_->cipher &&
         EVP_CipherInit_ex2(contexts_->cipher, aes ? algorithms().aesGcm : algorithms().chaCha, key,
                            nonce12, 1, nullptr) == 1 &&
         opensslAad(contexts_->cipher, ad, adLen);
    sodium_memzero(key, sizeof key);
  }
  if (!ok) throw ZaqStateError(CipherConstants::getCipherName(cipherId) + " could not be set up");
}

// Defined here, where Contexts is a complete type, as the unique_ptr needs that to delete it.
CryptoWorkerLayers::SealingLayer::~SealingLayer() = default;

// A cipher overwrites `data` with ciphertext of the same length; a MAC or digest reads it and
// leaves it as it is. The contexts carry their position across calls, so pieces of 10 and 90 bytes
// give the same result as one of 100, provided they come in payload order.
void CryptoWorkerLayers::SealingLayer::update(uint8_t* data, size_t n) {
  bool ok = false;
  if (contexts_->cipher)
    ok = opensslUpdate(contexts_->cipher, data, data, n);
  else if (contexts_->mac)
    ok = EVP_MAC_update(contexts_->mac, data, n) == 1;
  else
    ok = EVP_DigestUpdate(contexts_->digest, data, n) == 1;
  if (!ok) throw ZaqStateError(CipherConstants::getCipherName(cipherId_) + " encryption failed");
}

// Returns the bytes that belong behind the payload: 16 for a cipher, 64 for a MAC or digest. It
// ends the running operation, so it comes once, after the last update; with no update at all it
// gives the tag of an empty payload.
Bytes CryptoWorkerLayers::SealingLayer::finish() {
  bool ok = false;
  Bytes tag;
  if (contexts_->cipher) {
    int len = 0;
    uint8_t last[16];
    tag.resize(kAeadTagBytes);
    ok = EVP_CipherFinal_ex(contexts_->cipher, last, &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(contexts_->cipher, EVP_CTRL_AEAD_GET_TAG, kAeadTagBytes, tag.data()) ==
             1;
  } else if (contexts_->mac) {
    size_t written = 0;
    tag.resize(kMacBytes);
    ok =
        EVP_MAC_final(contexts_->mac, tag.data(), &written, kMacBytes) == 1 && written == kMacBytes;
  } else {
    unsigned written = 0;
    tag.resize(kMacBytes);
    ok = EVP_DigestFinal_ex(contexts_->digest, tag.data(), &written) == 1 && written == kMacBytes;
  }
  if (!ok) throw ZaqStateError(CipherConstants::getCipherName(cipherId_) + " encryption failed");
  return tag;
}

// Uses the same derivation and SHA-512 function as the layers themselves, so the returned key is
// the one a layer with these parameters, index, id and length works with.
Bytes CryptoWorkerLayers::deriveLayerKey(const vessa::Map& params, int layerIndex, int cipherId,
                                         size_t length) {
  return ZaqLayerKeys::derive(params, layerIndex, cipherId, length, sodiumSha512);
}

bool CryptoWorkerLayers::verifyMacBytes(const Bytes& a, const Bytes& b) {
  return ZaqLayerKeys::constantTimeEquals(a, b);
}
