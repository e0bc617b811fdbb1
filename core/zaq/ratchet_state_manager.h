// The store of ratchet states: one in-memory box of `RatchetState` records, keyed by
// "<channel uuid>_<sender uuid>" (`RatchetState::vessaKey`).
//
// The box is opened on first use and again after it was closed (by `close` or by the store
// root closing every box). The root must have the `RatchetState` adapter registered. Logs
// name counts only, never a key, a channel uuid or a state. Background worker only.
//
// The manager owns the live states. `load` gives the box's own in-memory record, so every
// caller gets the same object for one (channel, sender), and a step made through one caller
// is seen by all (the message pipeline relies on it). The rule for stepping:
//   1. take `state->snapshot()` before stepping;
//   2. step the live state;
//   3. on success `save` it to make the step durable; on failure `restore(snapshot)`, which
//      puts the snapshot's contents back into the live object and saves it.
// Never keep stepping a snapshot or a copy in place of the live state.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/data/records/ratchet_state.h"
#include "vessa/box.h"
#include "vessa/frame_cipher.h"
#include "vessa/vessa_impl.h"

class RatchetStateManager {
 public:
  explicit RatchetStateManager(std::string boxName, vessa::VessaImpl& root = vessa::Vessa());
  // A store whose box is sealed with `cipher` (ratchet key material stays encrypted at rest;
  // a box written without sealing is converted when it is opened).
  RatchetStateManager(std::string boxName, vessa::VessaImpl& root, vessa::FrameCipherPtr cipher);

  // Opens the box when it is not open. A failure is logged at error level
  // ("[RatchetStateManager] Failed to open box: <error>") and thrown again.
  void open();
  bool isOpen() const { return box_ && box_->isOpen(); }

  // The stored state, or nullptr.
  std::shared_ptr<RatchetState> load(const std::string& channelUuid, const std::string& senderUuid);
  // Puts the state under its key, replacing an earlier one.
  void save(const std::shared_ptr<RatchetState>& state);
  // Rolls the live state of the snapshot's (channel, sender) back to the snapshot: the live
  // object keeps its identity and takes a copy of the snapshot's contents, and is saved.
  // Without a live state the copy becomes it.
  void restore(const RatchetState& snapshot);
  // Removes one state (nothing when it is not stored).
  void deleteState(const std::string& channelUuid, const std::string& senderUuid);
  // Removes every state of the channel in one batch.
  void deleteChannel(const std::string& channelUuid);
  // Every state of the channel, in ascending key order.
  std::vector<std::shared_ptr<RatchetState>> listForChannel(const std::string& channelUuid);
  // Closes the box when it is open and forgets it; the next use reopens it.
  void close();

  const std::string& boxName() const { return boxName_; }

 private:
  vessa::Box<RatchetState>& box();
  std::vector<vessa::Key> keysOfChannel(const std::string& channelUuid);

  std::string boxName_;
  vessa::VessaImpl& root_;
  vessa::FrameCipherPtr cipher_;
  std::shared_ptr<vessa::Box<RatchetState>> box_;
};
