// What the attachment views fetched, kept in memory only (never stored or sent), keyed by chat
// space dbid and attachment id, so that a row scrolled back into view, another column or the
// bulk export sheet finds it without asking the background worker again. Bounded: the least
// recently used entries leave once the bytes held pass the limit; an evicted one is simply
// fetched again.
//
// `AttachmentThumbnailCache`: thumbnail bytes by thumbnail id, 64 MiB.
// `AttachmentPreviewCache`: the text previews of file cards by file id. A preview is at most
// 320 characters and "..." (about 650 bytes), so its 256 KiB hold some 400 of the longest.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <utility>

template <class Value>
class AttachmentMemoryCache {
 public:
  explicit AttachmentMemoryCache(int64_t limitBytes) : limit_(limitBytes) {}

  // Counts as a use: the entry becomes the most recent.
  std::optional<Value> find(int64_t channelDbid, const std::string& id) {
    const auto it = entries_.find({channelDbid, id});
    if (it == entries_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second.second);
    return it->second.first;
  }
  // A value larger than the whole bound is not kept (and pushes nothing out).
  void put(int64_t channelDbid, const std::string& id, Value value) {
    const Key key{channelDbid, id};
    if (const auto it = entries_.find(key); it != entries_.end()) {
      held_ -= weigh(it->second.first);
      order_.erase(it->second.second);
      entries_.erase(it);
    }
    if (weigh(value) > limit_) return;
    held_ += weigh(value);
    order_.push_front(key);
    entries_.emplace(key, std::make_pair(std::move(value), order_.begin()));
    trim();
  }
  void setLimit(int64_t bytes) {
    limit_ = bytes;
    trim();
  }
  int64_t heldBytes() const { return held_; }
  size_t size() const { return entries_.size(); }
  void clear() {
    entries_.clear();
    order_.clear();
    held_ = 0;
  }

 private:
  using Key = std::pair<int64_t, std::string>;
  static int64_t weigh(const QByteArray& v) { return v.size(); }
  static int64_t weigh(const QString& v) { return v.size() * int64_t(sizeof(QChar)); }
  void trim() {
    while (held_ > limit_ && !order_.empty()) {
      const auto it = entries_.find(order_.back());
      held_ -= weigh(it->second.first);
      entries_.erase(it);
      order_.pop_back();
    }
  }

  int64_t limit_;
  int64_t held_ = 0;
  std::list<Key> order_;  // most recent first
  std::map<Key, std::pair<Value, typename std::list<Key>::iterator>> entries_;
};

class AttachmentThumbnailCache final : public AttachmentMemoryCache<QByteArray> {
 public:
  static constexpr int64_t kDefaultLimitBytes = 64LL * 1024 * 1024;
  static AttachmentThumbnailCache& instance();

 private:
  AttachmentThumbnailCache() : AttachmentMemoryCache(kDefaultLimitBytes) {}
};

class AttachmentPreviewCache final : public AttachmentMemoryCache<QString> {
 public:
  static constexpr int64_t kDefaultLimitBytes = 256 * 1024;
  static AttachmentPreviewCache& instance();

 private:
  AttachmentPreviewCache() : AttachmentMemoryCache(kDefaultLimitBytes) {}
};
