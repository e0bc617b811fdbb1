#include "core/async/job_result.h"

namespace async_detail {

QEvent::Type jobResultEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

}  // namespace async_detail
