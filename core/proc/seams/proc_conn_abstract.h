// The reconnect loop as the connection state hands it relays that dropped.
// Implemented by the reconnect loop.
#pragma once

class RelayState;

class ProcConnAbstract {
 public:
  virtual ~ProcConnAbstract() = default;

  // Queues the relay for reconnecting unless it is connected, connecting or already queued.
  // Returns at once.
  virtual void reConnect(RelayState& relay) = 0;
  // Takes the relay out of the loop (it was disconnected, switched off or removed): it is not
  // attempted again, and an attempt under way reports nothing and leaves it disconnected.
  virtual void cancelReConnect(RelayState& relay) = 0;
};
