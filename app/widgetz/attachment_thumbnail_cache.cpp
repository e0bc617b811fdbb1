#include "app/widgetz/attachment_thumbnail_cache.h"

AttachmentThumbnailCache& AttachmentThumbnailCache::instance() {
  static AttachmentThumbnailCache cache;
  return cache;
}

std::optional<QByteArray> AttachmentThumbnailCache::find(int64_t channelDbid,
                                                         const std::string& thumbCuid) {
  const auto it = entries_.find({channelDbid, thumbCuid});
  if (it == entries_.end()) return std::nullopt;
  order_.splice(order_.begin(), order_, it->second.second);
  return it->second.first;
}

void AttachmentThumbnailCache::put(int64_t channelDbid, const std::string& thumbCuid,
                                   QByteArray bytes) {
  const Key key{channelDbid, thumbCuid};
  if (const auto it = entries_.find(key); it != entries_.end()) {
    held_ -= it->second.first.size();
    order_.erase(it->second.second);
    entries_.erase(it);
  }
  held_ += bytes.size();
  order_.push_front(key);
  entries_.emplace(key, std::make_pair(std::move(bytes), order_.begin()));
  trim();
}

void AttachmentThumbnailCache::setLimit(int64_t bytes) {
  limit_ = bytes;
  trim();
}

void AttachmentThumbnailCache::clear() {
  entries_.clear();
  order_.clear();
  held_ = 0;
}

void AttachmentThumbnailCache::trim() {
  while (held_ > limit_ && !order_.empty()) {
    const auto it = entries_.find(order_.back());
    held_ -= it->second.first.size();
    entries_.erase(it);
    order_.pop_back();
  }
}
