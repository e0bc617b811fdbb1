// Whole messages of the cipher chain against recorded bytes: stored and sent messages must keep
// opening, and the chain must keep writing the layer format byte for byte, however its layers
// are run. The format is written out here once more on the libraries' one-shot calls (keys,
// nonces, tags, padding), apart from the chain's own code, and both are held to it.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/data/records/zaq_data.h"
#include "core/zaq/channel_zaq_profile.h"
#include "core/zaq/zaq_key_schedule.h"
#include "core/zaq/zaq_provider_router.h"
#include "tests/core/zaq/zaq_test_support.h"

namespace {

using Bytes = vessa::Bytes;
using zaqtest::bytesOf;
using zaqtest::fromHex;
using zaqtest::toHex;

// Goes into the job parameters and into the associated data of the AEAD layers, so the recorded
// messages hold for this value alone.
const std::string kUuid = "6d1e0b7a-2f4c-4a9e-8b3d-5c7e9f1a2b4c";

// What the chain and the reference share. The sequence lists cipher numbers in sealing order, and
// a layer's position in it is part of its key.
struct Channel {
  int64_t combo;
  std::vector<int> sequence;
  vessa::Map params;
};

// A channel's own-outgoing job parameters, as the application builds them.
Channel channelOf(int64_t combo) {
  const ZAQData zaq(combo, 1);
  const ChannelZaqProfile profile = ChannelZaqProfile::fromZaqData(&zaq);
  return {combo, profile.cipherSequence(),
          ZaqKeySchedule::buildMessageParams(profile.params(), &zaq, kUuid, true).params};
}

// The layer format on its own. Nonces are given per layer, so that a message the chain wrote
// can be written again here from its nonces and compared byte for byte.
class Reference {
 public:
  // Takes from the job parameters just the root key and rebuilds the associated data by hand, so a
  // change in how the application writes that text shows up as a failing tag.
  explicit Reference(const Channel& c) {
    const std::string& text = c.params.find(vessa::Value("phase1_root_key_b64"))->asText();
    // 64 bytes is the upper limit for the decoded key: a longer one, or trailing text that is not
    // base64, makes the call fail. The buffer is then cut to the decoded length.
    root_.resize(64);
    size_t len = 0;
    EXPECT_EQ(sodium_base642bin(root_.data(), root_.size(), text.data(), text.size(), nullptr, &len,
                                nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING),
              0);
    root_.resize(len);
    // The tags cover these exact bytes: the keys in alphabetical order and no spaces. One space
    // more and no AEAD layer would open.
    const std::string ad = "{\"channel_uuid\":\"" + kUuid +
                           "\",\"kdf_function\":\"sha256\",\"kdf_function_value\":1,\"v\":"
                           "\"phase1-v1\",\"zaq_combo\":" +
                           std::to_string(c.combo) + ",\"zaq_iterations\":1}";
    ad_ = bytesOf(ad);
  }

  // XChaCha20-Poly1305 (14) takes 24 bytes, AES-GCM (12) and ChaCha20-Poly1305 (13) take 12, and
  // the hash layers 32 and 33 have no nonce.
  static size_t nonceBytes(int cipher) { return cipher == 14 ? 24 : (cipher <= 13 ? 12 : 0); }

  // Message, filler, 4-byte little-endian padding length; block 256, minimum 32.
  static Bytes pad(const Bytes& message, const Bytes& filler) {
    // Rounds up to whole blocks after reserving 36 bytes for the minimum filler and the length.
    // 220 bytes give 511 / 256 = 1 block, and 221 give 512 / 256 = 2.
    const size_t total = (message.size() + 32 + 4 + 255) / 256 * 256;
    // Counts the filler and the four length bytes together. The 30-byte recorded plaintext fills
    // one block with p = 226, of which 222 are filler. p runs from 36 to 291.
    const uint32_t p = static_cast<uint32_t>(total - message.size());
    Bytes out = message;
    // The caller's filler must hold at least p - 4 bytes, 287 at the most.
    out.insert(out.end(), filler.begin(), filler.begin() + (p - 4));
    // Lowest byte first: 291 is 0x123 and is written as 23 01 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(p >> (8 * i)));
    return out;
  }

  Bytes sealChain(const std::vector<int>& sequence, Bytes data,
                  const std::vector<Bytes>& nonces) const {
    // Layer 0 is the innermost. The nonces need an entry for each layer, an empty one for a hash
    // layer, so that both lists share one index. An empty sequence returns the padded data as it
    // is.
    for (size_t i = 0; i < sequence.size(); ++i)
      data = seal(sequence[i], static_cast<int>(i), data, nonces[i]);
    return data;
  }

  // The padded plaintext, and each layer's nonce in `nonces`; a tag that does not verify
  // fails the test and ends the reading.
  Bytes openChain(const std::vector<int>& sequence, Bytes data, std::vector<Bytes>* nonces) const {
    // Hash layers leave their entry empty, so the list can go straight back into sealChain().
    nonces->assign(sequence.size(), Bytes{});
    // The index is unsigned, so it is tested before it is lowered: the body sees size - 1 down to
    // 0 and the loop ends without wrapping.
    for (size_t i = sequence.size(); i-- > 0;) {
      data = open(sequence[i], static_cast<int>(i), data, &(*nonces)[i]);
      if (data.empty() && ::testing::Test::HasFailure()) return {};
    }
    return data;
  }

 private:
  // SHA-512 over the root key and a label, cut to n bytes. Layer 2 with cipher 13 hashes
  // "|lk|2|c|13", so a cipher used at two layers gets two keys. n may be 64 at most; beyond that,
  // resize would append zeros.
  Bytes key(int layer, int cipher, size_t n) const {
    Bytes in = root_;
    const std::string label = "|lk|" + std::to_string(layer) + "|c|" + std::to_string(cipher);
    in.insert(in.end(), label.begin(), label.end());
    Bytes hash(crypto_hash_sha512_BYTES);
    crypto_hash_sha512(hash.data(), in.data(), in.size());
    hash.resize(n);
    return hash;
  }

  // Cipher 32 is HMAC-SHA-512 under the layer's own key. Otherwise this is BLAKE2b with a 64-byte
  // result and no key, and the layer number plays no part.
  Bytes digest(int cipher, int layer, const uint8_t* data, size_t n) const {
    Bytes out(64);
    if (cipher == 32) {
      const Bytes k = key(layer, 32, 64);
      // The key is 64 bytes long, while libsodium's one-shot HMAC call takes 32, hence the init,
      // update and final calls.
      crypto_auth_hmacsha512_state st;
      crypto_auth_hmacsha512_init(&st, k.data(), k.size());
      crypto_auth_hmacsha512_update(&st, data, n);
      crypto_auth_hmacsha512_final(&st, out.data());
    } else {
      crypto_generichash(out.data(), out.size(), data, n, nullptr, 0);
    }
    return out;
  }

  // AES-256-GCM on OpenSSL (libsodium's needs AES instructions); the ChaChas on libsodium.
  // Seals or opens `n` bytes to `out` and writes or checks `tag`.
  bool aead(int cipher, bool seal, const Bytes& k, const Bytes& nonce, const uint8_t* in, size_t n,
            uint8_t* out, uint8_t* tag) const {
    if (cipher == 12) {
      EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
      int len = 0;
      uint8_t last[16];
      // The && chain stops at the first call that fails, and the context is still freed below. The
      // update without an output buffer is what feeds in the associated data.
      bool ok =
          EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k.data(), nonce.data(),
                            seal ? 1 : 0) == 1 &&
          EVP_CipherUpdate(ctx, nullptr, &len, ad_.data(), static_cast<int>(ad_.size())) == 1 &&
          EVP_CipherUpdate(ctx, out, &len, in, static_cast<int>(n)) == 1;
      if (seal) {
        // GCM has its tag ready only after the final call, which itself writes no ciphertext;
        // `last` is there because the call wants a buffer.
        ok = ok && EVP_CipherFinal_ex(ctx, last, &len) == 1 &&
             EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag) == 1;
      } else {
        // The expected tag has to be set before the final call, since that call compares it. By
        // then `out` already holds decrypted bytes, so a caller may use them only when the result
        // is true.
        ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag) == 1 &&
             EVP_CipherFinal_ex(ctx, last, &len) == 1;
      }
      EVP_CIPHER_CTX_free(ctx);
      return ok;
    }
    // The two ChaCha variants have calls of the same shape and differ in the nonce length they
    // read, so one call site serves both.
    auto enc = cipher == 13 ? crypto_aead_chacha20poly1305_ietf_encrypt_detached
                            : crypto_aead_xchacha20poly1305_ietf_encrypt_detached;
    auto dec = cipher == 13 ? crypto_aead_chacha20poly1305_ietf_decrypt_detached
                            : crypto_aead_xchacha20poly1305_ietf_decrypt_detached;
    if (seal)
      return enc(out, tag, nullptr, in, n, ad_.data(), ad_.size(), nullptr, nonce.data(),
                 k.data()) == 0;
    return dec(out, nullptr, in, n, tag, ad_.data(), ad_.size(), nonce.data(), k.data()) == 0;
  }

  // A hash layer leaves the data readable and appends 64 bytes. An AEAD layer gives nonce,
  // ciphertext and a 16-byte tag, which adds 28 bytes with a 12-byte nonce and 40 with a 24-byte
  // one.
  Bytes seal(int cipher, int layer, const Bytes& in, const Bytes& nonce) const {
    if (cipher == 32 || cipher == 33) {
      Bytes out = in;
      const Bytes tag = digest(cipher, layer, in.data(), in.size());
      out.insert(out.end(), tag.begin(), tag.end());
      return out;
    }
    Bytes out = nonce;
    // Brought to full size before the call, because the pointers for ciphertext and tag both point
    // into this buffer.
    out.resize(nonce.size() + in.size() + 16);
    EXPECT_TRUE(aead(cipher, true, key(layer, cipher, 32), nonce, in.data(), in.size(),
                     out.data() + nonce.size(), out.data() + nonce.size() + in.size()));
    return out;
  }

  Bytes open(int cipher, int layer, const Bytes& in, Bytes* nonce) const {
    if (cipher == 32 || cipher == 33) {
      EXPECT_GE(in.size(), 64u);
      // EXPECT_GE records a failure but does not return. Without this exit the unsigned size - 64
      // would wrap to a huge length.
      if (in.size() < 64) return {};
      const size_t n = in.size() - 64;
      EXPECT_EQ(digest(cipher, layer, in.data(), n), Bytes(in.begin() + n, in.end()))
          << "layer " << layer;
      return Bytes(in.begin(), in.begin() + n);
    }
    const size_t nb = nonceBytes(cipher);
    EXPECT_GE(in.size(), nb + 16);
    if (in.size() < nb + 16) return {};
    *nonce = Bytes(in.begin(), in.begin() + nb);
    const size_t n = in.size() - nb - 16;
    Bytes out(n);
    // A copy, because aead() takes a writable tag pointer that it fills when sealing.
    Bytes tag(in.end() - 16, in.end());
    const bool ok = aead(cipher, false, key(layer, cipher, 32), *nonce, in.data() + nb, n,
                         out.data(), tag.data());
    EXPECT_TRUE(ok) << "layer " << layer << " cipher " << cipher;
    // On a bad tag the bytes already written to `out` are dropped, and the empty result makes
    // openChain() stop.
    return ok ? out : Bytes{};
  }

  Bytes root_;
  Bytes ad_;
};

// Fixed nonces and filler for the recorded messages.
std::vector<Bytes> fixedNonces(const std::vector<int>& sequence) {
  // Layer i counts up from i * 32 + 1, so layer 1 starts at 33. A nonce has at most 24 bytes, so
  // the first eight layers have no byte value in common. The recorded messages depend on this
  // pattern.
  std::vector<Bytes> out;
  for (size_t i = 0; i < sequence.size(); ++i) {
    Bytes nonce(Reference::nonceBytes(sequence[i]));
    for (size_t j = 0; j < nonce.size(); ++j) nonce[j] = static_cast<uint8_t>(i * 32 + j + 1);
    // Empty nonces are pushed too; skipping them would shift the nonces of the later layers.
    out.push_back(nonce);
  }
  return out;
}

// 512 bytes cover the 287 that pad() can ask for. Values wrap at a byte: index 32 gives 160 + 96 =
// 256, stored as 0.
Bytes fixedFiller() {
  Bytes filler(512);
  for (size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<uint8_t>(0xA0 + i * 3);
  return filler;
}

const Bytes kRecordedPlain = bytesOf("{\"m\":\"recorded message\",\"n\":1}");

// Messages as the chain wrote them; they must open for as long as channels keep their keys.
struct Recorded {
  // Selects the channel settings, and through them the cipher sequence, the parameters and the
  // associated data.
  int64_t combo;
  const char* hex;
};

// These bytes are sealChain() over kRecordedPlain with fixedFiller() and fixedNonces(). Changing
// one of those helpers breaks the comparison even when the chain still opens the messages.
const Recorded kRecorded[] = {
    {0,
     "7b226d223a227265636f72646564206d657373616765222c226e223a317da0a3a6a9acafb2b5b8bbbec1c4c7"
     "cacdd0d3d6d9dcdfe2e5e8ebeef1f4f7fafd000306090c0f1215181b1e2124272a2d303336393c3f4245484b"
     "4e5154575a5d606366696c6f7275787b7e8184878a8d909396999c9fa2a5a8abaeb1b4b7babdc0c3c6c9cccf"
     "d2d5d8dbdee1e4e7eaedf0f3f6f9fcff0205080b0e1114171a1d202326292c2f3235383b3e4144474a4d5053"
     "56595c5f6265686b6e7174777a7d808386898c8f9295989b9ea1a4a7aaadb0b3b6b9bcbfc2c5c8cbced1d4d7"
     "dadde0e3e6e9eceff2f5f8fbfe0104070a0d101316191c1f2225282b2e313437e2000000"},
    {1,
     "2122232425262728292a2b2c2e2ee8b8d151e74511a2f044b241b48537537f1633605b522f42f8f65c8e77bc"
     "08efb187bf9f2d23e3468c0ad2a3eb481a14ecda3cdcd7562a05d67a2a471a8fd93c2d373cde16a96dac99fb"
     "49342fae95f0f7f04381427da5f21964b3a148d5b028bdbd6cc5530fdda5aa0fbcf69a5d3f16a24ba2f292d6"
     "4b94b862dbf526d9ed861d436238a94b7317c1a25c7f0968e3cee10da0ee1421e075eeadbddc8f5a60f943be"
     "ae806dc38c8afcf58cfd8845f57444a99157c02f167043657e4a0db9e9c24381d8a426bce90ae30782c8c7f3"
     "eeccb9a45df3e7adef7c6210c18eb9c260e344e6d131c8b2ef6ef8bf2651b0ca782222b7f875996f67b1b294"
     "a7b8eefedbe815f6a0d9a0cbf5c96559f96dc39a333eab8b003b85717cc1d1771116b2813ce779e134cfd322"
     "2bf9ea779e6af0d93538ee61e630cefe6efef3682c24ab9b3931fb944a33eb668a7e8a51e6ab43d25f1a8dfd"
     "a8cdcac6c16e7a9938b6db9264854e431ac0614da60b9706cbef4ab2f483f3690bded42b82fb1f3e8f231901"
     "0bcb0d99a00625ea0cb5daaefa208f7c651c019a5f94b0618553c0d160fb1b23e4f74d7ead16301098dde88b"},
    {5,
     "0102030405060708090a0b0cebdcf0d95ddd1c983a4339f8cbd46b31c9a55a45048eab739b10c8ab1b829ac8"
     "dae72b0474b5e3d9efbe0ebd13cf86a826beaa820daf98a64cd9b595da9dd4fa8ba925bf5eeae84e32093d30"
     "21afb308f19ffaab92a81ecc7f067630cf48bf87884e1466f3291170801deef62cc274e181cfcbfe84eae987"
     "df5b6c17b92f0437fd4b35a47bc1173d11ed34f8d44cfe4d0a8aea64368e226218a9fe29818095314e75226e"
     "64b2a86e4ad8f9aad801e5f26948fd24e9948c2d07fb8a9ecc508c34a06ea15bbccb4486c3dcdda67ff58159"
     "a38289562e6df34ba75616ab79be13e5ee3d11786bdb35f7139f1c4a80a632fae379b9d7570bcfff9688749b"
     "450fc306691bbad77defeb215b633f536862c7fb"},
    {6,
     "0102030405060708090a0b0cc8cbf8aafe6ee446e3dcf55f9edc001ab781b571f656d3ea0fa4837da038f739"
     "3b34ee73851c3ec7095c35082ec9ac76a0b8a6ca3781d2d660b72688806ebf84da350db6821b335911ad8ad0"
     "e4bee50604c7f5d603787238ffbb1ab1b6dad5b052b87a897c5847a14ab146e8536623f1ec4e744f6149400c"
     "d8c082675a69f275eff19a3f808a2ef743d499ef8c5e821f918c52597d97769b311580bc42bccb47558cc084"
     "aa417b8a3a8e7ef580c5608cfac6b714f2b26e78ed89a34bb2c77a1502e86a439d6129f10b97125a56aab02d"
     "3897b136f07a949ebca5a9f12b56f0cfb34867034dc5312dc0545bc88b34560a163720ddbc97d3d76d609a5c"
     "9c677da8414ad152357087c1297477cb13224288"},
    {9,
     "4142434445464748494a4b4c4d4e4f5051525354555657580e232a15db4cea6fcc11257a4f44eaa63699a0c6"
     "a6e3c6397b7972bd25608988c4dbaadad9c034f46f8a76eb6d1691955510c4f37972591a653b9514edd14826"
     "3760e07754c6944b666ee677dbf022c0405dfb30e5c2f32a92b5300a17ac5c9d5800d554f2896ff09d249539"
     "2fa62d372ece1a7f8448787e53919eae1937f20811c5e1be73ae369bded03959a8b3ea6988361f0c3e58ece9"
     "4f9a3fb9998e7f31125e0f3bbc0c744dda9afc52f4e8b8d204c2ae9299b77ab38e02add06c52497258f7806c"
     "3c4b623e02545d2514bfe3a847b78bef0eb2fc76f3179bc32fba84188ceae20968c483dc236661fd34b85265"
     "6d6c6810095b85df05036a8fa8d2a853096b969650053b0365e91f79a5d4cab5df5a31de9c1164fadfc9ac8d"
     "157803b56b9b1018e515e91c8b2493e76b0f20029e2fba7f2fd8390daaf94297e1ff6d319fc462cee9d0376c"},
    {10,
     "4142434445464748494a4b4c4d4e4f5051525354555657581e596d94a5619b65e08cf5710e4256b342e5882b"
     "d7a61815a8d7c898044b9e88a96c9ceb68acbf76aa2520589ce0a8eeffde124daa30bfff26f02ee0a78b7337"
     "1e475d9de2ad6318cc41ad947140b9946c37ccf4a6bbf84d9d57aad9855e890c558297a893059114c2901b62"
     "64f11d2619712a1124ab0ed1d71fcac8f1b0931c52847bdf4f4aee882fd260d9f5c3a1fcaa0f5ea974b0d01a"
     "6363cca88cb9c48cf2f82c10badc7f06e9678a59323839d469800315e79ba52fb5cd7fa747809edd8cfa6c0b"
     "cf6b6219f398f4e749b84b97d71b73f471ca8ffa574eabdd0c77558c720ce3eff8e7067a09dc3578f09475a0"
     "8dca400bb1e0cf532a2ef9e856c667fd977d64d3f090df3bc262391384f34877cadbb8b259e960d80747d90c"
     "e1e699e200d6feada42213912b0ccc36f17b5f4241d5a11211d61c4a4b4b41933718807fb6a4f469a59ee657"
     "22f02a899baa7d1c8f18f660d4f26c3d6efaa2460fa5d0f649c7c725b5a9cfdfc41f4ce4023ef01f79315002"
     "578a2700c9b3ebcd1a1e3788c9d19d487fa913b50509015646ac000a3fc07afa4557c6b6e8811dcb1a2d7fb8"
     "141ee1ab995b60c87bf6fc1af91a1f8c923866bcb3c4d80236f7b081760bb4f0134f04169a58aad1"},
};

// The base fixture supplies the routers: softwareOnly_, nativeOnly_ and both_.
class ZaqChainKnownAnswers : public zaqtest::Routers {};

TEST_F(ZaqChainKnownAnswers, RecordedMessagesOpenOnEveryProviderAndLibrary) {
  using L = CryptoWorkerLayers::Library;
  for (const Recorded& r : kRecorded) {
    SCOPED_TRACE("combo " + std::to_string(r.combo));
    const Channel c = channelOf(r.combo);
    const Reference ref(c);
    // The recording is the format as written out above.
    EXPECT_EQ(toHex(ref.sealChain(c.sequence, Reference::pad(kRecordedPlain, fixedFiller()),
                                  fixedNonces(c.sequence))),
              r.hex);
    const Bytes sealed = fromHex(r.hex);
    for (L library : {L::libsodium, L::openssl}) {
      // Holds for one pass of the loop, so the native decryption after the loop runs outside the
      // pin.
      zaqtest::LibraryPin pin(library);
      EXPECT_EQ(softwareOnly_.decrypt(c.sequence, sealed, c.params), kRecordedPlain)
          << CryptoWorkerLayers::libraryName(library);
    }
    EXPECT_EQ(nativeOnly_.decrypt(c.sequence, sealed, c.params), kRecordedPlain);
  }
}

// What the chain writes, small and large, read layer by layer here and written again from its
// own nonces and padding: the same bytes. And a large message written here opens in the chain.
TEST_F(ZaqChainKnownAnswers, LargeAndSmallMessagesKeepTheFormatByteForByte) {
  for (int64_t combo : {1, 5, 6, 9}) {
    const Channel c = channelOf(combo);
    const Reference ref(c);
    // 0 pads to one block, 221 is the smallest size that needs two, and the large sizes pad to
    // 65792 and 1048832 bytes. The last one is no multiple of a block before padding.
    for (size_t n : {size_t{0}, size_t{221}, size_t{65536}, size_t{(1 << 20) + 3}}) {
      SCOPED_TRACE("combo " + std::to_string(combo) + " size " + std::to_string(n));
      Bytes message(n);
      for (size_t i = 0; i < n; ++i) message[i] = static_cast<uint8_t>(i * 13 + 7);
      const size_t padded = (n + 32 + 4 + 255) / 256 * 256;

      const Bytes sealed = both_.encrypt(kUuid, c.sequence, c.params, message, 40 + combo);
      std::vector<Bytes> nonces;
      const Bytes opened = ref.openChain(c.sequence, sealed, &nonces);
      // Has to stop the test on a mismatch: the lines below read up to n bytes and the last four
      // bytes of `opened`.
      ASSERT_EQ(opened.size(), padded);
      EXPECT_TRUE(std::equal(message.begin(), message.end(), opened.begin()));
      const uint32_t p = static_cast<uint32_t>(padded - n);
      // p is at most 291, so it fits in two bytes and the upper two are zero.
      EXPECT_EQ(Bytes(opened.end() - 4, opened.end()),
                (Bytes{static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8), 0, 0}));
      // `opened` still carries the chain's own filler, so sealing it again with the nonces just
      // read must give back the whole message. Comparing inside EXPECT_TRUE keeps a failure from
      // printing a megabyte.
      EXPECT_TRUE(ref.sealChain(c.sequence, opened, nonces) == sealed);

      // The other direction: nothing in this message came from the chain, so it shows that both
      // providers read the format and not merely their own output.
      const Bytes written = ref.sealChain(c.sequence, Reference::pad(message, fixedFiller()),
                                          fixedNonces(c.sequence));
      EXPECT_TRUE(softwareOnly_.decrypt(c.sequence, written, c.params) == message);
      EXPECT_TRUE(nativeOnly_.decrypt(c.sequence, written, c.params) == message);
    }
  }
}

}  // namespace
