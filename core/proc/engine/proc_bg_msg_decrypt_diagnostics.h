// What an undecryptable inbound message leaves behind: error lines in the log (counters and
// key lengths of the ratchet state before and after the failed step, never key bytes), and a
// `decrypt_error` entry in the channel that tells the user what happened (shown, not stored).
#pragma once

#include <QCoro/QCoroTask>
#include <exception>
#include <iterator>
#include <memory>
#include <string>

#include "core/async/task_scope.h"
#include "core/proc/seams/in_msg_data.h"

class MyVessa;
class RatchetState;
class UISendAbstract;
class Clock;

class ProcBgMsgDecryptDiagnostics {
 public:
  static constexpr const char* kRecoveryAdvice =
      "Recovery: this message cannot be auto-recovered. Ask the sender to send a fresh message "
      "or perform a channel rekey/resync.";

  // "[3, 6]": the counters of a checkpoint or key table, ascending. A long table (a walk to a
  // far counter leaves thousands of checkpoints) shows its first and last few and its size:
  // "[0, 500, ..., 999000, 999500] (2000 counters)".
  template <typename Keys>
  static std::string counterList(const Keys& keys) {
    constexpr size_t kEnds = 8;
    const size_t size = keys.size();
    std::string out = "[";
    size_t i = 0;
    for (auto it = keys.begin(); it != keys.end(); ++it, ++i) {
      if (size > 2 * kEnds && i == kEnds) {
        out += ", ...";
        it = std::prev(keys.end(), static_cast<std::ptrdiff_t>(kEnds));
        i = size - kEnds;
      }
      if (i > 0) out += ", ";
      out += std::to_string(it->first);
    }
    out += "]";
    if (size > 2 * kEnds) out += " (" + std::to_string(size) + " counters)";
    return out;
  }

  ProcBgMsgDecryptDiagnostics(UISendAbstract& ui, MyVessa& store, Clock& clock)
      : ui_(ui), store_(store), clock_(clock) {}

  void logDecryptFailureDiagnostics(const std::exception& error, const InMsgData& msg,
                                    const std::shared_ptr<RatchetState>& after, bool rolledBack,
                                    const std::shared_ptr<RatchetState>& before,
                                    const std::string& stackTrace);
  std::string buildDecryptDiagnosticSummary(const std::exception& error, const InMsgData& msg,
                                            const std::shared_ptr<RatchetState>& after,
                                            bool rolledBack,
                                            const std::shared_ptr<RatchetState>& before);
  // Never throws.
  QCoro::Task<void> sendDecryptErrorToUi(std::exception_ptr error, InMsgData msg,
                                         std::shared_ptr<RatchetState> after, bool rolledBack,
                                         std::shared_ptr<RatchetState> before);

 private:
  UISendAbstract& ui_;
  MyVessa& store_;
  Clock& clock_;
  TaskScope scope_{"The decrypt diagnostics"};
};
