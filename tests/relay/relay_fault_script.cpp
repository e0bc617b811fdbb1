/*
 * Turns a seed into repeatable fault decisions by hashing counters instead of keeping a
 * generator's state. `fires` compares a hashed roll with the fault's chance, while `draw` and
 * `delay` take their numbers from a separate counter. One mutex guards the counters, the tallies
 * and the enabled flag.
 */
#include "relay_fault_script.h"

namespace vornel_test {

const char* relayFaultName(RelayFault fault) {
  switch (fault) {
    case RelayFault::dropMessage:
      return "dropMessage";
    case RelayFault::dropSendReply:
      return "dropSendReply";
    case RelayFault::duplicateMessage:
      return "duplicateMessage";
    case RelayFault::reorderMessages:
      return "reorderMessages";
    case RelayFault::dropAck:
      return "dropAck";
    case RelayFault::delayCall:
      return "delayCall";
    case RelayFault::endStream:
      return "endStream";
    case RelayFault::refuseCall:
      return "refuseCall";
    case RelayFault::endStreamAfterHeaders:
      return "endStreamAfterHeaders";
  }
  return "?";
}

uint64_t mixSeed(uint64_t value) {
  uint64_t z = value + 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

RelayFaultScript::RelayFaultScript(uint64_t seed, RelayFaultRates rates)
    : seed_(seed), rates_(rates) {}

// The caller must hold `mutex_` and pass `asked_` or `drawn_` itself, since the array's address
// picks the stream.
uint64_t RelayFaultScript::next(RelayFault fault,
                                std::array<uint64_t, kRelayFaultKinds>& counters) {
  const auto kind = size_t(fault);
  // Separate streams per fault and per use, so one fault's calls do not shift another's.
  const uint64_t stream = &counters == &asked_ ? 0 : 1;
  // The count fills the low 40 bits, the stream bit 40 and the fault the bits above: a draw for
  // dropAck (4) puts 9 there.
  return mixSeed(seed_ ^ mixSeed((uint64_t(kind) << 1 | stream) << 40 | counters[kind]++));
}

bool RelayFaultScript::fires(RelayFault fault) {
  std::lock_guard lock(mutex_);
  // Returning before `next` leaves the count alone, so a disabled spell doesn't shift later
  // answers.
  if (!enabled_) return false;
  const double chance = rates_.chance[size_t(fault)];
  if (chance <= 0) return false;
  // The top 53 bits fit a double exactly, giving a roll in [0, 1), so a chance of 1 always fires.
  const double roll = double(next(fault, asked_) >> 11) / double(1ULL << 53);
  if (roll >= chance) return false;
  ++fired_[size_t(fault)];
  return true;
}

uint64_t RelayFaultScript::draw(RelayFault fault) {
  std::lock_guard lock(mutex_);
  return next(fault, drawn_);
}

std::chrono::milliseconds RelayFaultScript::delay() {
  // A maximum of 150 gives 1 to 150 ms; zero or less gives 1 ms and avoids a modulo by zero.
  const auto span = uint64_t(std::max<int64_t>(1, rates_.maxDelay.count()));
  return std::chrono::milliseconds(1 + draw(RelayFault::delayCall) % span);
}

void RelayFaultScript::setEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
}

int RelayFaultScript::firedCount(RelayFault fault) const {
  std::lock_guard lock(mutex_);
  return fired_[size_t(fault)];
}

std::string RelayFaultScript::firedSummary() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (size_t i = 0; i < kRelayFaultKinds; ++i) {
    if (fired_[i] == 0) continue;
    if (!out.empty()) out += ' ';
    out += std::string(relayFaultName(RelayFault(i))) + "=" + std::to_string(fired_[i]);
  }
  return out;
}

}  // namespace vornel_test
