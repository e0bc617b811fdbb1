/*
 * Keeps open archive boxes in a list ordered by use, the latest first. Opening moves or adds an
 * entry at the front and then closes entries from the back until the limits hold. Entries are
 * removed through closeEntry(), except for one whose box was found closed, which open() replaces.
 */
#include "core/data/msg_box_archives.h"

#include <algorithm>
#include <exception>

#include "vessa/vessa_impl.h"

std::string MsgBoxArchives::displayName(const std::string& name, int64_t position) {
  return isPurged(name) ? "(purged archive " + std::to_string(position) + ")" : name;
}

std::vector<int64_t> MsgBoxArchives::keysInRange(const MsgEncBox& box, int64_t first,
                                                 int64_t last) {
  // Relies on the keys being sorted, so the walk can stop early. For keys 10, 20, 30 and "x" with
  // the range 15 to 30, it gives 20 and 30.
  std::vector<int64_t> keys;
  for (const vessa::Key& key : box.keys()) {
    if (!key.isInt()) break;  // every integer key sorts before every text key
    const int64_t k = key.asInt();
    if (k > last) break;
    if (k >= first) keys.push_back(k);
  }
  return keys;
}

MsgBoxArchives::Entries::iterator MsgBoxArchives::find(const std::string& name) {
  return std::find_if(open_.begin(), open_.end(), [&](const Entry& e) { return e.name == name; });
}

std::shared_ptr<MsgEncBox> MsgBoxArchives::open(const std::string& name, int64_t channel) {
  auto it = find(name);
  if (it == open_.end() || !it->box || !it->box->isOpen()) {
    // Opened before the entry is made: a box that fails to open leaves nothing behind.
    auto box = root_->openLazyBox<MsgDataEnc>(name, {}, cipher_);
    if (it != open_.end()) open_.erase(it);
    open_.push_front({channel, name, std::move(box)});
    keepWithinLimits(channel);
  } else if (it != open_.begin()) {
    // splice() relinks the list node without copying the entry or touching its box.
    open_.splice(open_.begin(), open_, it);
  }
  return open_.front().box;
}

// The newest entry is never the one closed: it is the box just asked for.
void MsgBoxArchives::keepWithinLimits(int64_t channel) {
  size_t ofChannel = 0;
  for (const Entry& e : open_) ofChannel += e.channel == channel;
  // Walks from the least recently used end. With entries A1, B2, C1, D1 (the digit is the
  // channel), newest first, and a limit of two, channel 1 holds three, so D1 is closed and the
  // loop stops.
  for (auto it = std::prev(open_.end()); ofChannel > limits_.perChannel && it != open_.begin();) {
    // Steps on before the entry is erased, as erasing would invalidate the iterator.
    auto at = it--;
    if (at->channel != channel) continue;
    closeEntry(at);
    --ofChannel;
  }
  while (open_.size() > limits_.total) closeEntry(std::prev(open_.end()));
}

void MsgBoxArchives::closeEntry(Entries::iterator it) {
  // The entry leaves the list before the box is closed, so a failing close cannot leave a stale
  // entry behind.
  auto box = std::move(it->box);
  open_.erase(it);
  try {
    if (box && box->isOpen()) box->close();
  } catch (const std::exception&) {
  }
}

void MsgBoxArchives::close(const std::string& name) {
  if (auto it = find(name); it != open_.end()) closeEntry(it);
}

void MsgBoxArchives::closeChannel(int64_t channel) {
  for (auto it = open_.begin(); it != open_.end();) {
    auto at = it++;
    if (at->channel == channel) closeEntry(at);
  }
}

void MsgBoxArchives::closeAll() {
  while (!open_.empty()) closeEntry(open_.begin());
}

bool MsgBoxArchives::holds(const std::string& name) const {
  return std::any_of(open_.begin(), open_.end(),
                     [&](const Entry& e) { return e.name == name && e.box && e.box->isOpen(); });
}
