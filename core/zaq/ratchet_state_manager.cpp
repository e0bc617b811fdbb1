/*
 * Keeps ratchet states in a box that opens itself: the methods reach it through box(), so callers
 * need no open() first. Lookups by channel and sender join the key text here, while save and
 * restore take it from the state's vessaKey(). Both must give the same text, or load would miss
 * what save stored.
 */
#include "core/zaq/ratchet_state_manager.h"

#include <exception>

#include "core/utilz/qlog.h"

RatchetStateManager::RatchetStateManager(std::string boxName, vessa::VessaImpl& root)
    : boxName_(std::move(boxName)), root_(root) {}

RatchetStateManager::RatchetStateManager(std::string boxName, vessa::VessaImpl& root,
                                         vessa::FrameCipherPtr cipher)
    : boxName_(std::move(boxName)), root_(root), cipher_(std::move(cipher)) {}

void RatchetStateManager::open() {
  if (isOpen()) return;
  // The root may have closed the box, leaving a pointer to a closed one. Dropping it first keeps
  // box_ null if opening throws.
  box_.reset();
  try {
    box_ = root_.openBox<RatchetState>(boxName_, {}, cipher_);
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[RatchetStateManager] Failed to open box: ") + e.what());
    throw;
  }
}

vessa::Box<RatchetState>& RatchetStateManager::box() {
  open();
  return *box_;
}

std::shared_ptr<RatchetState> RatchetStateManager::load(const std::string& channelUuid,
                                                        const std::string& senderUuid) {
  return box().get(channelUuid + "_" + senderUuid);
}

void RatchetStateManager::save(const std::shared_ptr<RatchetState>& state) {
  box().put(state->vessaKey(), state);
}

void RatchetStateManager::restore(const RatchetState& snapshot) {
  // A copy is needed because its contents are moved into the live object below, while the caller's
  // snapshot stays intact.
  auto copy = snapshot.snapshot();
  auto live = box().get(copy->vessaKey());
  if (!live) {
    save(copy);
    return;
  }
  *live = std::move(*copy);
  save(live);
}

void RatchetStateManager::deleteState(const std::string& channelUuid,
                                      const std::string& senderUuid) {
  box().deleteKey(channelUuid + "_" + senderUuid);
}

std::vector<vessa::Key> RatchetStateManager::keysOfChannel(const std::string& channelUuid) {
  // The "_" ends the uuid, so channel "ab" does not match a key of channel "abc".
  const std::string prefix = channelUuid + "_";
  std::vector<vessa::Key> matching;
  for (const vessa::Key& key : box().keys())
    if (key.isText() && key.asText().starts_with(prefix)) matching.push_back(key);
  return matching;
}

void RatchetStateManager::deleteChannel(const std::string& channelUuid) {
  const std::vector<vessa::Key> keys = keysOfChannel(channelUuid);
  if (keys.empty()) return;
  box().deleteAll(keys);
  Qlog::log().debug("[RatchetStateManager] Deleted " + std::to_string(keys.size()) +
                    " ratchet state(s)");
}

std::vector<std::shared_ptr<RatchetState>> RatchetStateManager::listForChannel(
    const std::string& channelUuid) {
  std::vector<std::shared_ptr<RatchetState>> states;
  // keysOfChannel has already opened the box through box(), so box_ is set here.
  for (const vessa::Key& key : keysOfChannel(channelUuid))
    if (auto state = box_->get(key)) states.push_back(std::move(state));
  return states;
}

void RatchetStateManager::close() {
  if (box_ && box_->isOpen()) box_->close();
  box_.reset();
}
