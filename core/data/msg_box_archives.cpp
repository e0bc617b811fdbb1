#include "core/data/msg_box_archives.h"

#include <exception>

#include "vessa/vessa_impl.h"

std::string MsgBoxArchives::displayName(const std::string& name, int64_t position) {
  return isPurged(name) ? "(purged archive " + std::to_string(position) + ")" : name;
}

std::vector<int64_t> MsgBoxArchives::keysInRange(const MsgEncBox& box, int64_t first,
                                                 int64_t last) {
  std::vector<int64_t> keys;
  for (const vessa::Key& key : box.keys()) {
    if (!key.isInt()) break;  // every integer key sorts before every text key
    const int64_t k = key.asInt();
    if (k > last) break;
    if (k >= first) keys.push_back(k);
  }
  return keys;
}

std::shared_ptr<MsgEncBox> MsgBoxArchives::open(const std::string& name) {
  auto& slot = open_[name];
  if (!slot || !slot->isOpen()) slot = root_->openLazyBox<MsgDataEnc>(name, {}, cipher_);
  return slot;
}

void MsgBoxArchives::close(const std::string& name) {
  auto it = open_.find(name);
  if (it == open_.end()) return;
  auto box = std::move(it->second);
  open_.erase(it);
  try {
    if (box && box->isOpen()) box->close();
  } catch (const std::exception&) {
  }
}

void MsgBoxArchives::closeAll() {
  while (!open_.empty()) close(open_.begin()->first);
}
