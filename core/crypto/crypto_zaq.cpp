/*
 * Turns message maps into channel ciphertext and back by handing JSON bytes to the crypto manager
 * as jobs. Encryption and both forms of decryption enter the task scope, wait until the manager is
 * initialised, check the guard, refuse an empty channel uuid and only then build a job. Single and
 * batched decryption open a result through the same step, so a failed job reads the same in both.
 */
#include "core/crypto/crypto_zaq.h"

#include "core/crypto/enc_dec_json.h"
#include "core/zaq/zaq_errors.h"

CryptoZaq::CryptoZaq(std::shared_ptr<CryptoIsolateManager> manager)
    : manager_(manager ? std::move(manager) : std::make_shared<CryptoIsolateManager>()) {}

QCoro::Task<void> CryptoZaq::ensureInitialized() {
  // The flag is set only after the wait has succeeded, so calls that overlap the first one can
  // each reach the manager's initialize, and a failed attempt is repeated by the next call.
  if (initialized_) co_return;
  auto guard = scope_.enter();
  co_await manager_->initialize();
  // Must precede the write below, because the facade can be destroyed during the wait.
  guard.check();
  initialized_ = true;
}

const std::string& CryptoZaq::requireChannelUuid(const CryptoContext& context) {
  if (context.channelUuid().empty())
    throw ZaqArgumentError("CryptoZaq requires a non-empty channelUuid in CryptoContext");
  return context.channelUuid();
}

std::string CryptoZaq::failureText(const char* operation, const CryptoResult& result) {
  return std::string("CryptoZaq ") + operation +
         " failed: " + result.errorText().value_or("unknown error");
}

QCoro::Task<vessa::Bytes> CryptoZaq::encrypt(vessa::Map message, CryptoContext context) {
  auto guard = scope_.enter();
  co_await ensureInitialized();
  guard.check();
  const std::string& channelUuid = requireChannelUuid(context);
  vessa::Bytes plaintext = EncDecJson::toJsonBytes(message);
  CryptoResult result = co_await manager_->encrypt(
      std::move(plaintext), channelUuid, context.cipherSequence(), context.isUserMessage(),
      context.messageSequence(), context.sharedParams(), context.ratchetCounter());
  if (!result.isSuccess()) throw CryptoZaqError(failureText("encrypt", result));
  co_return std::move(result).data();
}

QCoro::Task<vessa::Map> CryptoZaq::decrypt(vessa::Bytes ciphertext, CryptoContext context) {
  auto guard = scope_.enter();
  co_await ensureInitialized();
  guard.check();
  const std::string& channelUuid = requireChannelUuid(context);
  CryptoResult result = co_await manager_->decrypt(
      std::move(ciphertext), channelUuid, context.cipherSequence(), context.messageSequence(),
      context.sharedParams(), context.ratchetCounter());
  co_return openedMessage(result);
}

vessa::Map CryptoZaq::openedMessage(const CryptoResult& result) {
  if (!result.isSuccess()) throw CryptoZaqError(failureText("decrypt", result));
  return EncDecJson::parseObject(result.data());
}

QCoro::Task<std::vector<CryptoAbstract::Opened>> CryptoZaq::decryptAll(
    std::vector<Sealed> batch) {
  auto guard = scope_.enter();
  co_await ensureInitialized();
  guard.check();
  // One slot per entry, so out[i] answers batch[i] even when some entries never become a job.
  std::vector<Opened> out(batch.size());
  std::vector<CryptoOperation> operations;
  std::vector<size_t> sentAt;
  for (size_t i = 0; i < batch.size(); ++i) {
    const CryptoContext& context = batch[i].context;
    try {
      operations.push_back(CryptoOperation::decrypt(
          std::move(batch[i].ciphertext), requireChannelUuid(context), context.cipherSequence(),
          context.messageSequence(), context.sharedParams(), context.ratchetCounter()));
      // Recorded only once the job is built, which keeps both lists in step. With three entries
      // and an empty uuid in the second, sentAt is {0, 2}, and results[1] lands in out[2].
      sentAt.push_back(i);
    } catch (...) {
      out[i].failure = std::current_exception();
    }
  }
  if (operations.empty()) co_return out;
  // Relies on results coming back in the order of the operations. An exception from the run itself
  // ends the whole call instead of filling single slots.
  const std::vector<CryptoResult> results = co_await manager_->runBatch(std::move(operations));
  guard.check();
  for (size_t k = 0; k < results.size(); ++k) {
    try {
      out[sentAt[k]].message = openedMessage(results[k]);
    } catch (...) {
      out[sentAt[k]].failure = std::current_exception();
    }
  }
  co_return out;
}
