#include "test_relay_script.h"

namespace vornel_test {

void RelayScript::set(RelayMethod method, MethodScript script) {
  std::lock_guard lock(mutex_);
  scripts_[method] = std::move(script);
}

void RelayScript::clear() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
}

std::optional<MethodScript> RelayScript::take(RelayMethod method) {
  std::lock_guard lock(mutex_);
  auto it = scripts_.find(method);
  if (it == scripts_.end()) return std::nullopt;
  MethodScript script = it->second;
  if (it->second.times > 0 && --it->second.times == 0) scripts_.erase(it);
  return script;
}

}  // namespace vornel_test
