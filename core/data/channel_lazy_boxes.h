// The per-channel lazy boxes of the reaction and attachment-record stores: one box per channel
// dbid, opened on first use through a record store root (the worker's own in the app), sealed
// with the store's frame cipher when one is given, and kept until the store forgets it. Records in
// these boxes are keyed by a message's timestamp in milliseconds, written as decimal text.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/utilz/qlog.h"
#include "vessa/frame_cipher.h"
#include "vessa/key.h"
#include "vessa/lazy_box.h"
#include "vessa/vessa_impl.h"

// The box key of a message: its timestamp in milliseconds as decimal text (a text key).
inline vessa::Key messageBoxKey(int64_t timestampMillis) {
  return vessa::Key(std::to_string(timestampMillis));
}

// The element of a message list, whether the list holds messages or shared pointers to them.
template <typename M>
M& messageOf(M& message) {
  return message;
}
template <typename M>
M& messageOf(const std::shared_ptr<M>& message) {
  return *message;
}

template <typename T>
class ChannelLazyBoxes {
 public:
  using BoxPtr = std::shared_ptr<vessa::LazyBox<T>>;
  using BoxMap = std::map<int64_t, BoxPtr>;

  explicit ChannelLazyBoxes(vessa::VessaImpl& root, vessa::FrameCipherPtr cipher = nullptr)
      : root_(&root), cipher_(std::move(cipher)) {}

  // The channel's cached box, else the box `name` opened now (`opened` tells which). The
  // cache is keyed by the dbid alone, and a cached box is returned even once it was closed:
  // whoever closes the boxes forgets them before the next use.
  BoxPtr getOrOpen(int64_t channelDbid, const std::string& name, bool* opened = nullptr) {
    if (!boxes_) boxes_.emplace();
    auto it = boxes_->find(channelDbid);
    if (opened) *opened = it == boxes_->end();
    if (it != boxes_->end()) return it->second;
    BoxPtr box = root_->template openLazyBox<T>(name, {}, cipher_);
    boxes_->emplace(channelDbid, box);
    return box;
  }

  // Empties, closes and forgets the channel's cached box; false when none was cached. The
  // entry is forgotten only once the box was emptied and closed.
  bool clearCloseForget(int64_t channelDbid) {
    if (!boxes_) return false;
    auto it = boxes_->find(channelDbid);
    if (it == boxes_->end()) return false;
    it->second->clear();
    it->second->close();
    boxes_->erase(it);
    return true;
  }

  // Closes every cached box that is open; the entries stay.
  void closeAll() {
    if (!boxes_) return;
    for (auto& [dbid, box] : *boxes_)
      if (box->isOpen()) box->close();
  }

  // Empties the cache when there is one.
  void clear() {
    if (boxes_) boxes_->clear();
  }

  // Drops the cache altogether (absent until the next use).
  void forget() { boxes_.reset(); }

  const std::optional<BoxMap>& boxes() const { return boxes_; }

  // Deletes the box files of `name` (an open box is closed first). Logs `deletedLine` at info
  // level, or on failure `failedPrefix` + name + " - " + the error at warning level; never
  // throws.
  void deleteFromDisk(const std::string& name, const std::string& deletedLine,
                      const std::string& failedPrefix) {
    try {
      root_->deleteBoxFromDisk(name);
      Qlog::log().info(deletedLine);
    } catch (const std::exception& e) {
      Qlog::log().warning(failedPrefix + name + " - " + e.what());
    }
  }

  // Closes the cached boxes, then deletes each named box in turn (logging as deleteFromDisk
  // with `deletedPrefix` + name); the cache is emptied also when closing fails.
  template <typename Names>
  void closeAndDeleteAll(const Names& names, const std::string& deletedPrefix,
                         const std::string& failedPrefix) {
    try {
      closeAll();
      for (const auto& name : names) deleteFromDisk(name, deletedPrefix + name, failedPrefix);
    } catch (...) {
      clear();
      throw;
    }
    clear();
  }

 private:
  vessa::VessaImpl* root_;
  vessa::FrameCipherPtr cipher_;
  std::optional<BoxMap> boxes_;
};
