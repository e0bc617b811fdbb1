// The archived message boxes that one operation of the per-channel message store opens.
// Each archive is opened once per operation and closed when the operation is done with it,
// at the latest when this object goes away, so a channel's memory does not grow with its
// history. An archive emptied by the age purge keeps its position in the index with an empty
// name: it has no box.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/data/records/msg_data_enc.h"
#include "vessa/frame_cipher.h"
#include "vessa/lazy_box.h"
#include "vessa/vessa_impl.h"

using MsgEncBox = vessa::LazyBox<MsgDataEnc>;

class MsgBoxArchives {
 public:
  // With `cipher` the archives are sealed boxes.
  explicit MsgBoxArchives(vessa::VessaImpl& root, vessa::FrameCipherPtr cipher = nullptr)
      : root_(&root), cipher_(std::move(cipher)) {}
  ~MsgBoxArchives() { closeAll(); }
  MsgBoxArchives(const MsgBoxArchives&) = delete;
  MsgBoxArchives& operator=(const MsgBoxArchives&) = delete;

  // Whether an archive name marks a purged archive.
  static bool isPurged(const std::string& name) { return name.empty(); }
  // A box name for log lines; a purged archive shows as "(purged archive <position>)".
  static std::string displayName(const std::string& name, int64_t position);
  // The box's integer keys from `first` to `last`, ascending.
  static std::vector<int64_t> keysInRange(const MsgEncBox& box, int64_t first, int64_t last);

  // Opens the archive, or gives the one this operation already opened.
  std::shared_ptr<MsgEncBox> open(const std::string& name);
  // Closing never fails towards the caller: the archives were only read or trimmed.
  void close(const std::string& name);
  void closeAll();

 private:
  vessa::VessaImpl* root_;
  vessa::FrameCipherPtr cipher_;
  std::map<std::string, std::shared_ptr<MsgEncBox>> open_;
};
