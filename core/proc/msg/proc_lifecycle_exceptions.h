// Failures of the suspend and resume sequences: a step that failed (naming its flow and step)
// and a whole queued operation that failed (naming the operation). Both keep the original
// error and its text.
#pragma once

#include <QtCore/QString>
#include <exception>
#include <string>

#include "core/proc/msg/processing_states.h"

// The text of any caught error: `what()` of a standard exception, else "unknown error".
QString lifecycleErrorText(const std::exception_ptr& error);

class ProcLifecycleStepException : public std::exception {
 public:
  ProcLifecycleStepException(ProcLifecycleFlow flow, ProcLifecycleStep step,
                             std::exception_ptr cause);
  ProcLifecycleFlow flow() const { return flow_; }
  ProcLifecycleStep step() const { return step_; }
  const std::exception_ptr& cause() const { return cause_; }
  // "ProcLifecycleStepException(flow: <flow>, step: <step>, cause: <cause>)".
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  ProcLifecycleFlow flow_;
  ProcLifecycleStep step_;
  std::exception_ptr cause_;
  std::string text_;
};

class ProcLifecycleOperationException : public std::exception {
 public:
  ProcLifecycleOperationException(ProcLifecycleOperation operation, std::exception_ptr cause);
  ProcLifecycleOperation operation() const { return operation_; }
  const std::exception_ptr& cause() const { return cause_; }
  // "ProcLifecycleOperationException(operation: <operation>, cause: <cause>)".
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  ProcLifecycleOperation operation_;
  std::exception_ptr cause_;
  std::string text_;
};
