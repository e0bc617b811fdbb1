/*
 * Keeps the scripts and held methods by relay method, under one mutex. Holds are separate from
 * scripts, so clear does not release them.
 */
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

void RelayScript::hold(RelayMethod method) {
  std::lock_guard lock(mutex_);
  held_.insert(method);
}

void RelayScript::release(RelayMethod method) {
  std::lock_guard lock(mutex_);
  held_.erase(method);
}

bool RelayScript::held(RelayMethod method) const {
  std::lock_guard lock(mutex_);
  return held_.count(method) > 0;
}

std::optional<MethodScript> RelayScript::take(RelayMethod method) {
  std::lock_guard lock(mutex_);
  auto it = scripts_.find(method);
  if (it == scripts_.end()) return std::nullopt;
  MethodScript script = it->second;
  // The copy above is made before counting down. With times = 2, two calls get the script and the
  // third gets none; with -1 it is never counted.
  if (it->second.times > 0 && --it->second.times == 0) scripts_.erase(it);
  return script;
}

}  // namespace vornel_test
