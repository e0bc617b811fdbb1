// The connection state as the relay states and the reconnect loop report to it.
// Implemented by the connection state.
#pragma once

#include <QCoro/QCoroTask>
#include <cstdint>
#include <memory>

class RelayState;

class ProcConnStateAbstract {
 public:
  virtual ~ProcConnStateAbstract() = default;

  // A connect attempt of the relay ended connected.
  virtual QCoro::Task<void> procRelayOnline(RelayState& relay) = 0;
  // A connect attempt ended with an error result (no reconnect is queued).
  virtual QCoro::Task<void> procRelayError(RelayState& relay) = 0;
  // The relay went offline; with `reconnect` it is handed to the reconnect loop.
  virtual QCoro::Task<void> procRelayOffline(RelayState& relay, bool reconnect = true) = 0;
  // The relay reported that this installation's push token is bad.
  virtual void requestFcmTokenRefresh(int64_t relayDbid) = 0;
  // True once the data is being erased: no connect attempt may start or complete from then on.
  virtual bool isShuttingDown() const { return false; }
  // The same flag as a value that outlives this object (an attempt that ends after the
  // connection state is gone reads it safely); none when it is never set.
  virtual std::shared_ptr<const bool> shutdownFlag() const { return nullptr; }
  // Expires when this object goes; an attempt left running checks it before reporting. Empty
  // when not tracked.
  virtual std::weak_ptr<const void> lifetime() const { return {}; }
};
