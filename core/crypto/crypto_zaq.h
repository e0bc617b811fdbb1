// The message engine's message crypto: a message map becomes compact UTF-8 JSON, which runs
// through the channel's cipher chain on the crypto worker pool, and back. The facade adds
// nothing to the data: the ciphertext is exactly what the router makes of the JSON bytes.
//
// Lives on the background worker; any number of calls may be outstanding at once. The manager
// is shared with whoever else runs jobs for the message engine (cold-start decryption, the
// benchmark and probe commands).
#pragma once

#include <QCoro/QCoroTask>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/async/task_scope.h"
#include "core/crypto/crypto_abstract.h"
#include "core/crypto/crypto_context.h"
#include "core/crypto/crypto_isolate_manager.h"
#include "vessa/value.h"

// A crypto job that failed: "CryptoZaq encrypt failed: <error>" or "CryptoZaq decrypt failed:
// <error>" ("unknown error" when the job gave no text).
class CryptoZaqError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CryptoZaq : public CryptoAbstract {
 public:
  // With a manager of its own when none is given.
  explicit CryptoZaq(std::shared_ptr<CryptoIsolateManager> manager = nullptr);

  // Both initialise the manager first (once), then refuse an empty channel uuid with
  // ZaqArgumentError "CryptoZaq requires a non-empty channelUuid in CryptoContext" before any
  // job runs. A failed job throws CryptoZaqError. `decrypt` passes JsonDecodeError on for
  // plaintext that is not UTF-8, not JSON or not an object; `encrypt` passes JsonEncodeError
  // on for a map JSON cannot hold.
  QCoro::Task<vessa::Bytes> encrypt(vessa::Map message, CryptoContext context) override;
  QCoro::Task<vessa::Map> decrypt(vessa::Bytes ciphertext, CryptoContext context) override;
  // The batch goes to the pool as one (`CryptoIsolateManager::runBatch`); each entry fails
  // as `decrypt` would throw for it.
  QCoro::Task<std::vector<Opened>> decryptAll(std::vector<Sealed> batch) override;

  const std::shared_ptr<CryptoIsolateManager>& manager() const { return manager_; }
  bool isInitialized() const { return initialized_; }

 private:
  QCoro::Task<void> ensureInitialized();
  static const std::string& requireChannelUuid(const CryptoContext& context);
  static std::string failureText(const char* operation, const CryptoResult& result);
  // The message a decryption's result holds; throws as `decrypt` does.
  static vessa::Map openedMessage(const CryptoResult& result);

  std::shared_ptr<CryptoIsolateManager> manager_;
  bool initialized_ = false;
  // A call that resumes after the facade is gone fails with TaskScopeClosed.
  TaskScope scope_{"The message crypto facade"};
};
