/*
 * Derives message keys by walking a hash chain held in a `RatchetState`, mixing public keys into
 * that chain at recorded counters. Sending moves the chain one counter at a time, receiving walks
 * it forward in a loop, and old keys are replayed on a copy that starts at a checkpoint. These
 * paths agree on one order: the key and checkpoint of a counter come from the chain before that
 * counter's public key is mixed in, and the mix only affects later counters. Walks on the
 * receiving side are charged to a `RatchetWalkBudget` before they hash. Temporary chain keys are
 * overwritten once they have served.
 */
#include "core/zaq/ratchet_engine.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>

#include "core/async/next_loop_turn.h"
#include "core/data/records/zaq_data.h"
#include "core/zaq/zaq_errors.h"
#include "core/zaq/zaq_key_schedule.h"

namespace {

void initSodium() {
  // `sodium_init` returns 1 when the library is already initialised, so only a negative result is
  // a failure and repeated calls are harmless.
  if (sodium_init() < 0) throw ZaqStateError("libsodium could not be initialised");
}

// Replaces a key, wiping the old bytes first.
void replaceKey(vessa::Bytes& slot, vessa::Bytes value) {
  // `value` is passed by value, so a new key computed from `slot` itself is complete before the
  // wipe, and a key copied from a checkpoint leaves that checkpoint intact.
  sodium_memzero(slot.data(), slot.size());
  slot = std::move(value);
}

// One chain step as the sending side takes it. Receivers step with `WalkHasher`, so a change to
// the label or to the input order must be made in both, or the two ends derive different keys.
vessa::Bytes symmetricStep(ZaqKdfFunction kdf, const vessa::Bytes& chainKey,
                           const std::string& channel) {
  return RatchetEngine::kdf(kdf, chainKey, "next|" + channel);
}

// Hashes chain key, public key and label in that order. The label prefix differs from the one of
// an ordinary step, which keeps the two kinds of derivation apart. The joined input contains the
// chain key, so it is wiped before returning.
vessa::Bytes asymmetricMix(ZaqKdfFunction kdf, const vessa::Bytes& chainKey,
                           const vessa::Bytes& publicKey, const std::string& channel) {
  vessa::Bytes input = chainKey;
  input.insert(input.end(), publicKey.begin(), publicKey.end());
  vessa::Bytes mixed = RatchetEngine::kdf(kdf, input, "asymmetric-reset|" + channel);
  sodium_memzero(input.data(), input.size());
  return mixed;
}

// A fresh X25519 public key. Only the public half is mixed into the chain, so the private
// half is wiped at once rather than kept with the state.
vessa::Bytes freshPublicKey() {
  initSodium();
  uint8_t secret[crypto_scalarmult_SCALARBYTES];
  vessa::Bytes publicKey(crypto_scalarmult_BYTES);
  // Any 32 random bytes will do as the secret, because X25519 clamps the scalar itself.
  randombytes_buf(secret, sizeof secret);
  const int rc = crypto_scalarmult_base(publicKey.data(), secret);
  sodium_memzero(secret, sizeof secret);
  if (rc != 0) throw ZaqStateError("X25519 key pair generation failed");
  return publicKey;
}

// The symmetric steps of a walk without per-step set-up: the digest is fetched once and one
// context is reused, and the chain key is replaced in place (its old bytes overwritten). Gives
// the same bytes as `symmetricStep`.
class WalkHasher {
 public:
  WalkHasher(ZaqKdfFunction function, const std::string& channel)
      : label_("next|" + channel), ctx_(EVP_MD_CTX_new()) {
    const char* name = function == ZaqKdfFunction::sha384       ? "SHA2-384"
                       : function == ZaqKdfFunction::sha512     ? "SHA2-512"
                       : function == ZaqKdfFunction::blake2b512 ? "BLAKE2B-512"
                                                                : "SHA2-256";
    md_ = EVP_MD_fetch(nullptr, name, nullptr);
    if (!md_ || !ctx_) {
      // A constructor that throws never reaches its destructor, so whichever of the two objects
      // was obtained is freed here. Both OpenSSL free functions accept null.
      release();
      throw ZaqStateError("Key derivation hash " + zaqKdfFunctionName(function) + " missing");
    }
  }
  ~WalkHasher() { release(); }
  WalkHasher(const WalkHasher&) = delete;
  WalkHasher& operator=(const WalkHasher&) = delete;

  void step(vessa::Bytes& chainKey) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Feeding key and label in two updates hashes the same bytes as the single joined buffer in
    // `RatchetEngine::kdf`. Initialising again on every step clears the context of the previous
    // one.
    const bool ok = EVP_DigestInit_ex(ctx_, md_, nullptr) == 1 &&
                    EVP_DigestUpdate(ctx_, chainKey.data(), chainKey.size()) == 1 &&
                    EVP_DigestUpdate(ctx_, label_.data(), label_.size()) == 1 &&
                    EVP_DigestFinal_ex(ctx_, digest, &length) == 1 &&
                    length >= RatchetEngine::kKeyBytes;
    if (!ok) throw ZaqStateError("Key derivation hash failed");
    // Reached only when every digest call succeeded, so a failed step leaves the chain key as it
    // was. Longer digests are cut to 32 bytes, as `kdf` does.
    chainKey.assign(digest, digest + RatchetEngine::kKeyBytes);
    sodium_memzero(digest, sizeof digest);
  }

 private:
  void release() {
    EVP_MD_CTX_free(ctx_);
    EVP_MD_free(md_);
  }
  std::string label_;
  EVP_MD_CTX* ctx_;
  EVP_MD* md_ = nullptr;
};

// The steps from `last` to `counter` (0 when it is not ahead); a counter more than
// `kMaxWalkSteps` ahead is refused at once, before anything is taken.
int64_t forwardSteps(int64_t counter, int64_t last) {
  if (counter <= last) return 0;
  // Unsigned difference: exact whenever counter > last, whatever their signs.
  const uint64_t steps = static_cast<uint64_t>(counter) - static_cast<uint64_t>(last);
  // For counter 5 and last -3 the difference is 8. The limit check also guarantees that the cast
  // back to a signed number fits.
  if (steps > static_cast<uint64_t>(RatchetEngine::kMaxWalkSteps))
    throw ZaqArgumentError("Ratchet counter " + std::to_string(counter) + " is more than " +
                           std::to_string(RatchetEngine::kMaxWalkSteps) + " steps ahead of " +
                           std::to_string(last));
  return static_cast<int64_t>(steps);
}

}  // namespace

RatchetWalkBudget::RatchetWalkBudget(int64_t steps) : remaining_(std::max<int64_t>(steps, 0)) {}

void RatchetWalkBudget::take(int64_t steps) {
  // Checked before subtracting, so a refusal costs nothing: with 10 left, taking 4 leaves 6, and
  // then asking for 7 throws and still leaves 6.
  if (steps > remaining_)
    throw ZaqArgumentError("Ratchet walk of " + std::to_string(steps) + " steps refused: only " +
                           std::to_string(remaining_) + " of this message's steps are left");
  remaining_ -= steps;
}

vessa::Bytes RatchetEngine::kdf(ZaqKdfFunction function, const vessa::Bytes& key,
                                const std::string& label) {
  vessa::Bytes input = key;
  input.insert(input.end(), label.begin(), label.end());
  vessa::Bytes digest = ZaqKeySchedule::hash(function, input);
  sodium_memzero(input.data(), input.size());
  // Needs a digest of at least 32 bytes; anything beyond that is dropped and wiped with the rest
  // of the digest.
  vessa::Bytes out(digest.begin(), digest.begin() + kKeyBytes);
  sodium_memzero(digest.data(), digest.size());
  return out;
}

std::string RatchetEngine::counterText(int64_t counter) {
  const auto bits = static_cast<uint64_t>(counter);
  std::string text;
  // Goes from the highest byte to the lowest. Counter 300 gives six zero bytes, then 0x01 and
  // 0x2C; counter 200 (0xC8) gives seven zero bytes, then 0xC3 0x88, nine bytes in all. The zero
  // bytes are part of the text, so it must be handled by its length and not as a C string.
  for (int shift = 56; shift >= 0; shift -= 8) {
    const auto b = static_cast<uint8_t>(bits >> shift);
    if (b < 0x80) {
      text.push_back(static_cast<char>(b));
    } else {
      text.push_back(static_cast<char>(0xC0 | (b >> 6)));
      text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return text;
}

vessa::Bytes RatchetEngine::messageKey(ZaqKdfFunction function, const vessa::Bytes& chainKey,
                                       const std::string& channelUuid, int64_t counter) {
  return kdf(function, chainKey, channelUuid + "|msg|" + counterText(counter));
}

vessa::Bytes RatchetEngine::deriveCounter0ChainKey(const ZAQData& zaq,
                                                   const std::string& channelUuid,
                                                   const vessa::Bytes& rootKey,
                                                   const std::string& senderUuid) {
  return kdf(ZaqKeySchedule::kdfFunctionOf(&zaq), rootKey,
             "chain|" + channelUuid + "|" + senderUuid);
}

vessa::Bytes RatchetEngine::deriveCounter0MessageKey(const ZAQData& zaq,
                                                     const std::string& channelUuid,
                                                     const vessa::Bytes& rootKey,
                                                     const std::string& senderUuid) {
  vessa::Bytes chainKey = deriveCounter0ChainKey(zaq, channelUuid, rootKey, senderUuid);
  vessa::Bytes key = messageKey(ZaqKeySchedule::kdfFunctionOf(&zaq), chainKey, channelUuid, 0);
  sodium_memzero(chainKey.data(), chainKey.size());
  return key;
}

std::shared_ptr<RatchetState> RatchetEngine::initializeFromRoot(const ZAQData& zaq,
                                                                const std::string& channelUuid,
                                                                const vessa::Bytes& rootKey,
                                                                const std::string& senderUuid) {
  vessa::Bytes chainKey = deriveCounter0ChainKey(zaq, channelUuid, rootKey, senderUuid);
  RatchetStateOptions options;
  // Copied before the chain key is moved into the state below; the other order would store an
  // emptied key as the checkpoint.
  options.checkpoints[0] = chainKey;
  return std::make_shared<RatchetState>(rootKey, std::move(chainKey), channelUuid, senderUuid,
                                        std::move(options));
}

RatchetAdvanceResult RatchetEngine::advanceSending(const ZAQData& zaq, RatchetState& state) {
  const ZaqKdfFunction fn = ZaqKeySchedule::kdfFunctionOf(&zaq);
  const int64_t n = state.lastSentCounter + 1;
  const int64_t frequency = zaq.ratchetFrequency();
  // The test for a frequency above 0 comes first and keeps the modulo from dividing by zero. With
  // a frequency of 50, messages 50, 100 and 150 make the asymmetric step.
  const bool asymmetric = frequency > 0 && n > 0 && n % frequency == 0;
  // Drawn before any change, so that a failure leaves the state as it was.
  std::optional<vessa::Bytes> publicKey;
  if (asymmetric) publicKey = freshPublicKey();

  // Without this setting the chain key stays the same between mixes, and message keys differ only
  // through the counter in their label.
  if (zaq.symmetricRatchetEveryMessage())
    replaceKey(state.chainKey, symmetricStep(fn, state.chainKey, state.channel));
  RatchetAdvanceResult result{messageKey(fn, state.chainKey, state.channel, n), n, std::nullopt};
  state.lastSentCounter = n;

  if (asymmetric) {
    // The checkpoint keeps the chain key that message n's key came from: the mix below
    // changes the chain from message n + 1 on.
    state.checkpoints[n] = state.chainKey;
    replaceKey(state.chainKey, asymmetricMix(fn, state.chainKey, *publicKey, state.channel));
    state.dhPublicKey = *publicKey;
    state.lastAsymmetricRatchetCounter = n;
    state.asymmetricRatchetPublicKeys[n] = *publicKey;
    result.newPublicKey = std::move(publicKey);
  }
  return result;
}

RatchetAdvanceResult RatchetEngine::advanceReceiving(const ZAQData& zaq, int64_t counter,
                                                     RatchetState& state,
                                                     RatchetWalkBudget* budget) {
  const int64_t last = state.lastReceivedCounter;
  RatchetWalkBudget own(kMaxWalkSteps);
  (budget ? *budget : own).take(forwardSteps(counter, last));

  const ZaqKdfFunction fn = ZaqKeySchedule::kdfFunctionOf(&zaq);
  // An interval of at least 1 also keeps the modulo in the loop valid.
  const int64_t interval =
      zaq.checkpointInterval() < 1 ? kDefaultCheckpointInterval : zaq.checkpointInterval();
  std::optional<WalkHasher> hasher;
  if (zaq.symmetricRatchetEveryMessage() && state.lastReceivedCounter < counter)
    hasher.emplace(fn, state.channel);
  while (state.lastReceivedCounter < counter) {
    const int64_t c = state.lastReceivedCounter;
    // A key recorded at c is mixed in just before the step to c + 1, matching the sender, who
    // mixes after deriving message c's key. The comparison with `lastAsymmetricRatchetCounter`
    // skips a key that `applyRemoteAsymmetricRatchet` has already mixed in at c, which would
    // otherwise enter the chain twice.
    auto recorded = state.asymmetricRatchetPublicKeys.find(c);
    if (recorded != state.asymmetricRatchetPublicKeys.end() &&
        state.lastAsymmetricRatchetCounter < c) {
      replaceKey(state.chainKey,
                 asymmetricMix(fn, state.chainKey, recorded->second, state.channel));
      state.remoteDhPublicKey = recorded->second;
      state.lastAsymmetricRatchetCounter = c;
    }
    if (hasher) hasher->step(state.chainKey);
    state.lastReceivedCounter = c + 1;
    // Stored before any mix recorded at c + 1, because a replay from this checkpoint applies that
    // mix itself.
    if ((c + 1) % interval == 0) state.checkpoints[c + 1] = state.chainKey;
  }
  return {messageKey(fn, state.chainKey, state.channel, counter), counter, std::nullopt};
}

QCoro::Task<RatchetAdvanceResult> RatchetEngine::advanceReceivingInSlices(
    ZAQData zaq, int64_t counter, std::shared_ptr<RatchetState> state, RatchetWalkBudget& budget) {
  // The whole walk is taken from the budget first, so a refused one costs nothing.
  const int64_t steps = forwardSteps(counter, state->lastReceivedCounter);
  budget.take(steps);
  // Holds exactly the steps already paid for, so the slices below draw on it and the message's
  // budget is not charged twice.
  RatchetWalkBudget walk(steps);
  auto work = std::make_shared<RatchetState>(*state);
  // The slice is sized by its time: kdfs differ a hundredfold in cost per step, and a slice
  // should hold the loop about as long as an ordinary message does, whichever kdf it is.
  int64_t slice = kWalkFirstSliceSteps;
  // Whatever fits in one slice is left to the final call, so a walk of 16 steps or fewer never
  // suspends. The message keys returned by the slices in this loop are not used.
  while (counter - work->lastReceivedCounter > slice) {
    const auto began = std::chrono::steady_clock::now();
    advanceReceiving(zaq, work->lastReceivedCounter + slice, *work, &walk);
    // At least 1 ns, since the time is a divisor below.
    const auto took = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::steady_clock::now() - began)
                                               .count());
    const int64_t target = std::chrono::nanoseconds(kWalkSliceTime).count();
    // With the 50,000 ns target, 16 steps that took 8,000 ns make the next slice 100 steps. A
    // result of 800 is cut to 500, and one that rounds down to 0 is raised to 1 so that the walk
    // still advances.
    slice = std::clamp<int64_t>(slice * target / took, 1, kWalkSliceSteps);
    co_await NextLoopTurn{};
  }
  RatchetAdvanceResult result = advanceReceiving(zaq, counter, *work, &walk);
  *state = std::move(*work);
  co_return result;
}

RatchetAdvanceResult RatchetEngine::deriveKeyForOldMessage(const ZAQData& zaq, RatchetState& state,
                                                           int64_t counter,
                                                           RatchetWalkBudget* budget) {
  const ZaqKdfFunction fn = ZaqKeySchedule::kdfFunctionOf(&zaq);
  auto zero = state.checkpoints.find(0);
  int64_t start = 0;
  const vessa::Bytes* from = zero != state.checkpoints.end() ? &zero->second : &state.chainKey;
  // Relies on the checkpoints being in ascending order. With checkpoints at 0, 500 and 1000,
  // counter 730 starts from 500 and replays 230 steps.
  for (const auto& [at, checkpoint] : state.checkpoints) {
    if (at > counter) break;
    from = &checkpoint;
    start = at;
  }
  if (budget && counter > start) budget->take(counter - start);
  // The replay works on a copy, because `from` points into the state, whose chain key and
  // checkpoints must not move.
  vessa::Bytes key = *from;
  std::optional<WalkHasher> hasher;
  if (zaq.symmetricRatchetEveryMessage() && start < counter) hasher.emplace(fn, state.channel);
  for (int64_t j = start; j < counter; ++j) {
    auto recorded = state.asymmetricRatchetPublicKeys.find(j);
    // No check against `lastAsymmetricRatchetCounter` here: the checkpoint predates the mix at its
    // own counter, so each recorded key from `start` on has to be applied again.
    if (recorded != state.asymmetricRatchetPublicKeys.end())
      replaceKey(key, asymmetricMix(fn, key, recorded->second, state.channel));
    if (hasher) hasher->step(key);
  }
  RatchetAdvanceResult result{messageKey(fn, key, state.channel, counter), counter, std::nullopt};

  const int64_t frequency = zaq.ratchetFrequency();
  // The loop stopped short of the mix at `counter`, so `key` is the same pre-mix chain key that
  // `advanceSending` stores at these multiples.
  if (frequency > 0 && counter > 0 && counter % frequency == 0 &&
      !state.checkpoints.contains(counter))
    state.checkpoints[counter] = key;
  sodium_memzero(key.data(), key.size());
  return result;
}

std::map<int64_t, RatchetAdvanceResult> RatchetEngine::deriveKeysForOldMessages(
    const ZAQData& zaq, RatchetState& state, std::vector<int64_t> counters,
    RatchetWalkBudget& budget) {
  // Ascending order lets the walk go on from one counter to the next, and dropping duplicates
  // avoids deriving the same key twice.
  std::sort(counters.begin(), counters.end());
  counters.erase(std::unique(counters.begin(), counters.end()), counters.end());
  const ZaqKdfFunction fn = ZaqKeySchedule::kdfFunctionOf(&zaq);
  const int64_t frequency = zaq.ratchetFrequency();
  std::optional<WalkHasher> hasher;
  if (zaq.symmetricRatchetEveryMessage()) hasher.emplace(fn, state.channel);
  std::map<int64_t, RatchetAdvanceResult> keys;
  // Where the walk stands (-1: nowhere yet) and the chain key there.
  int64_t at = -1;
  vessa::Bytes key;
  for (const int64_t counter : counters) {
    if (counter < 0) continue;
    // The start a single derivation takes: the last checkpoint at or below the counter.
    int64_t start = 0;
    auto zero = state.checkpoints.find(0);
    const vessa::Bytes* from = zero != state.checkpoints.end() ? &zero->second : &state.chainKey;
    if (auto above = state.checkpoints.upper_bound(counter); above != state.checkpoints.begin()) {
      start = std::prev(above)->first;
      from = &std::prev(above)->second;
    }
    // Going on from the previous counter walks the very steps a walk from that checkpoint
    // would (no checkpoint lies between them).
    const bool goOn = at >= start;
    const int64_t steps = counter - (goOn ? at : start);
    // Skips instead of stopping, because a later counter may lie close to a checkpoint: with 100
    // steps left, 300 is too far from 0, yet 510 costs only 10 from 500. The walk's position and
    // key stay as they were.
    if (steps > budget.remaining()) continue;
    budget.take(steps);
    if (!goOn) replaceKey(key, *from);
    for (int64_t j = goOn ? at : start; j < counter; ++j) {
      auto recorded = state.asymmetricRatchetPublicKeys.find(j);
      if (recorded != state.asymmetricRatchetPublicKeys.end())
        replaceKey(key, asymmetricMix(fn, key, recorded->second, state.channel));
      if (hasher) hasher->step(key);
    }
    at = counter;
    keys.emplace(counter, RatchetAdvanceResult{messageKey(fn, key, state.channel, counter),
                                               counter, std::nullopt});
    if (frequency > 0 && counter > 0 && counter % frequency == 0 &&
        !state.checkpoints.contains(counter))
      state.checkpoints[counter] = key;
  }
  sodium_memzero(key.data(), key.size());
  return keys;
}

void RatchetEngine::applyRemoteAsymmetricRatchet(const ZAQData& zaq, const vessa::Bytes& publicKey,
                                                 RatchetState& state) {
  if (publicKey.size() != kPublicKeyBytes)
    throw ZaqArgumentError("Remote ratchet public key must be 32 bytes, got " +
                           std::to_string(publicKey.size()));
  const ZaqKdfFunction fn = ZaqKeySchedule::kdfFunctionOf(&zaq);
  // Mixed in at once instead of on the next walk, so the counter is marked as done below. The
  // recorded copy serves replays that pass this counter. Call it at most once per counter: the
  // record holds one key, and replays apply just that one.
  replaceKey(state.chainKey, asymmetricMix(fn, state.chainKey, publicKey, state.channel));
  state.remoteDhPublicKey = publicKey;
  state.lastAsymmetricRatchetCounter = state.lastReceivedCounter;
  state.asymmetricRatchetPublicKeys[state.lastReceivedCounter] = publicKey;
}
