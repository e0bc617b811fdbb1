/*
 * Composes the lifecycle exceptions' texts in their constructors, so that `what()` only returns a
 * pointer into a stored string and can be noexcept.
 */
#include "core/proc/msg/proc_lifecycle_exceptions.h"

QString lifecycleErrorText(const std::exception_ptr& error) {
  try {
    // An exception pointer can be inspected only by rethrowing it. A null one skips the throw and
    // ends at "unknown error" too.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromStdString(e.what());
  } catch (...) {
  }
  return QStringLiteral("unknown error");
}

ProcLifecycleStepException::ProcLifecycleStepException(ProcLifecycleFlow flow,
                                                       ProcLifecycleStep step,
                                                       std::exception_ptr cause)
    : flow_(flow), step_(step), cause_(std::move(cause)) {
  // Reads the member `cause_`, since the parameter has already been moved from.
  text_ = QStringLiteral("ProcLifecycleStepException(flow: %1, step: %2, cause: %3)")
              .arg(enumText(flow_), enumText(step_), lifecycleErrorText(cause_))
              .toStdString();
}

ProcLifecycleOperationException::ProcLifecycleOperationException(ProcLifecycleOperation operation,
                                                                 std::exception_ptr cause)
    : operation_(operation), cause_(std::move(cause)) {
  text_ = QStringLiteral("ProcLifecycleOperationException(operation: %1, cause: %2)")
              .arg(enumText(operation_), lifecycleErrorText(cause_))
              .toStdString();
}
