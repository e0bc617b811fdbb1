// The archived message boxes that the per-channel message store keeps open.
//
// Two uses: the store's cache (bounded: the most recently used archives of each channel and a
// limit over all channels, the least recently used one closed first), and one operation's own
// set (unbounded, closed when the operation is done, at the latest when the object goes). The
// engine hands out one instance per open box name, so a write or delete through an archive
// handed out here is what every later reader of that box sees.
//
// An archive emptied by the age purge keeps its position in the index with an empty name: it
// has no box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/data/records/msg_data_enc.h"
#include "vessa/frame_cipher.h"
#include "vessa/lazy_box.h"
#include "vessa/vessa_impl.h"

using MsgEncBox = vessa::LazyBox<MsgDataEnc>;

// How many archives stay open: per channel and over all channels.
struct MsgBoxArchiveLimits {
  size_t perChannel = std::numeric_limits<size_t>::max();
  size_t total = std::numeric_limits<size_t>::max();
};

class MsgBoxArchives {
 public:
  using Limits = MsgBoxArchiveLimits;

  // With `cipher` the archives are sealed boxes.
  explicit MsgBoxArchives(vessa::VessaImpl& root, vessa::FrameCipherPtr cipher = nullptr,
                          Limits limits = {})
      : root_(&root), cipher_(std::move(cipher)), limits_(limits) {}
  ~MsgBoxArchives() { closeAll(); }
  MsgBoxArchives(const MsgBoxArchives&) = delete;
  MsgBoxArchives& operator=(const MsgBoxArchives&) = delete;

  // Whether an archive name marks a purged archive.
  static bool isPurged(const std::string& name) { return name.empty(); }
  // A box name for log lines; a purged archive shows as "(purged archive <position>)".
  static std::string displayName(const std::string& name, int64_t position);
  // The box's integer keys from `first` to `last`, ascending.
  static std::vector<int64_t> keysInRange(const MsgEncBox& box, int64_t first, int64_t last);

  // Opens the archive of `channel`, or gives the one already open here (opened again when it
  // was closed underneath), and marks it most recently used. Going over a limit closes the
  // least recently used other archive (of the channel, for the channel's limit).
  std::shared_ptr<MsgEncBox> open(const std::string& name, int64_t channel = 0);
  // Closing never fails towards the caller: the archives were only read or trimmed.
  void close(const std::string& name);
  void closeChannel(int64_t channel);
  void closeAll();

  // Whether the archive is held here and open.
  bool holds(const std::string& name) const;

 private:
  struct Entry {
    int64_t channel;
    std::string name;
    std::shared_ptr<MsgEncBox> box;
  };
  using Entries = std::list<Entry>;  // most recently used first

  Entries::iterator find(const std::string& name);
  void closeEntry(Entries::iterator it);
  void keepWithinLimits(int64_t channel);

  vessa::VessaImpl* root_;
  vessa::FrameCipherPtr cipher_;
  Limits limits_;
  Entries open_;
};
