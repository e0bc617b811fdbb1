// Thumbnails fetched for attachments, kept in memory only (never stored or sent), keyed by chat
// space dbid and thumbnail id, so that a row scrolled back into view, another column or the bulk
// export sheet finds them without asking the background worker again. Bounded: the least recently
// used thumbnails leave once the bytes held pass the limit; an evicted one is simply fetched again.
#pragma once

#include <QtCore/QByteArray>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <utility>

class AttachmentThumbnailCache {
 public:
  static constexpr int64_t kDefaultLimitBytes = 64LL * 1024 * 1024;

  static AttachmentThumbnailCache& instance();

  std::optional<QByteArray> find(int64_t channelDbid, const std::string& thumbCuid);
  void put(int64_t channelDbid, const std::string& thumbCuid, QByteArray bytes);
  void setLimit(int64_t bytes);
  int64_t heldBytes() const { return held_; }
  void clear();

 private:
  using Key = std::pair<int64_t, std::string>;
  void trim();

  int64_t limit_ = kDefaultLimitBytes;
  int64_t held_ = 0;
  std::list<Key> order_;  // most recent first
  std::map<Key, std::pair<QByteArray, std::list<Key>::iterator>> entries_;
};
