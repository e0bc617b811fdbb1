/*
 * Chains operations through gates: each `enqueue` takes the current tail gate to wait on and
 * leaves a new closed one for its successor. A finished, failed or abandoned operation opens its
 * own gate, so the chain keeps moving.
 */
#include "core/proc/msg/proc_lifecycle_serial_executor.h"

#include <exception>
#include <utility>

#include "core/proc/msg/proc_lifecycle_exceptions.h"

// Waiters run inside this call until they suspend or end, so whatever must precede the next
// operation has to be done before it.
void ProcLifecycleSerialExecutor::Gate::openNow() {
  open = true;
  for (auto h : std::exchange(waiters, {})) h.resume();
}

ProcLifecycleSerialExecutor::ProcLifecycleSerialExecutor(ProcLogSink log)
    : log_(std::move(log)), tail_(std::make_shared<Gate>()) {
  // The first operation has no predecessor to wait for.
  tail_->open = true;
}

ProcLogSink ProcLifecycleSerialExecutor::serviceLogSink() {
  return qlogInfoSink(QStringLiteral("[ALFQ] "));
}

void ProcLifecycleSerialExecutor::log(const QString& line) const {
  if (log_) log_(line);
}

QCoro::Task<void> ProcLifecycleSerialExecutor::enqueue(ProcLifecycleOperation operation,
                                                       ProcLifecycleAction action) {
  auto guard = scope_.enter();
  const QString name = enumText(operation);
  ++waiting_;
  log(QStringLiteral("lifecycle queue enqueue operation=%1 pending=%2").arg(name).arg(waiting_));
  // Swapped before the first suspension, so call order alone fixes the running order.
  const std::shared_ptr<Gate> previous = std::exchange(tail_, std::make_shared<Gate>());
  const std::shared_ptr<Gate> mine = tail_;
  co_await GateAwaiter{previous.get()};
  // Gone while it waited: the ones queued behind go on (and end the same way).
  if (guard.closed()) mine->openNow();
  guard.check();

  --waiting_;
  log(QStringLiteral("lifecycle queue start operation=%1 remaining=%2").arg(name).arg(waiting_));
  // Kept until the failure is logged and the gate opened; only then is it thrown.
  std::exception_ptr failure;
  try {
    if (action) co_await action();
  } catch (...) {
    failure = std::current_exception();
  }
  if (guard.closed()) mine->openNow();
  guard.check();  // the log sink and the count are the executor's
  if (failure) {
    log(QStringLiteral("lifecycle queue failed operation=%1 error=%2")
            .arg(name, lifecycleErrorText(failure)));
    mine->openNow();
    throw ProcLifecycleOperationException(operation, failure);
  }
  log(QStringLiteral("lifecycle queue complete operation=%1").arg(name));
  mine->openNow();
}
