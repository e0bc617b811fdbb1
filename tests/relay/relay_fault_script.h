// Faults a test relay injects by chance, driven by a seed: messages and acknowledgements
// dropped, delayed, duplicated and reordered, streams ended, calls refused. The relay asks
// `fires` at each point where a fault can happen; the answer depends only on the seed, the
// fault and how many times that fault was asked before, so a seed gives the same answers in
// the same order (which calls reach the relay can still vary with timing). `fired` reports
// which faults did happen. Thread-safe: the relay asks from gRPC's threads.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace vornel_test {

enum class RelayFault {
  dropMessage,       // a sent message is lost before the relay keeps it (the sender sees a failure)
  dropSendReply,     // the relay keeps a message but its answer is lost (the sender sees a failure)
  duplicateMessage,  // the relay keeps a message twice, under two sequences
  reorderMessages,   // a stream carries a batch of messages out of order
  dropAck,           // an acknowledgement is answered but not applied (the messages come again)
  delayCall,         // a call waits before it is answered
  endStream,         // an open message stream ends
  refuseCall,        // a call is refused as unavailable
  // A message stream ends right after its headers announced retained messages, before the
  // first of them (as when a newer stream of the same member replaces it).
  endStreamAfterHeaders,
};
inline constexpr size_t kRelayFaultKinds = 9;
const char* relayFaultName(RelayFault fault);

struct RelayFaultRates {
  // The chance of each fault where it can happen, by the enum's order.
  std::array<double, kRelayFaultKinds> chance{};
  std::chrono::milliseconds maxDelay{150};

  double& operator[](RelayFault fault) { return chance[size_t(fault)]; }
};

class RelayFaultScript {
 public:
  RelayFaultScript(uint64_t seed, RelayFaultRates rates);

  // Whether `fault` happens now; counted when it does. Never while disabled.
  bool fires(RelayFault fault);
  // A number drawn for the fault that just fired (a delay's length, a shuffle).
  uint64_t draw(RelayFault fault);
  std::chrono::milliseconds delay();
  // Faults stop (and start again), as when a run lets the system settle.
  void setEnabled(bool enabled);

  int firedCount(RelayFault fault) const;
  // "dropMessage=2 endStream=1", faults that fired only.
  std::string firedSummary() const;

 private:
  uint64_t next(RelayFault fault, std::array<uint64_t, kRelayFaultKinds>& counters);

  const uint64_t seed_;
  const RelayFaultRates rates_;
  mutable std::mutex mutex_;
  bool enabled_ = true;
  std::array<uint64_t, kRelayFaultKinds> asked_{};
  std::array<uint64_t, kRelayFaultKinds> drawn_{};
  std::array<int, kRelayFaultKinds> fired_{};
};

// A 64-bit mix of a value (splitmix64): seeds of related runs and relays come from it.
uint64_t mixSeed(uint64_t value);

}  // namespace vornel_test
