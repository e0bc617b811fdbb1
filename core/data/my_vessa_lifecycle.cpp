// Chat profiles, suspend and resume, closing and erasing of the store facade.
#include <QtCore/QString>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/data/my_vessa.h"
#include "core/data/records/record_time.h"
#include "core/utilz/qlog.h"

namespace fs = std::filesystem;

namespace {

// "{<dbid>: <count>, ...}" of each channel's queued entries.
std::string queueCountsText(const MyVessa::MsgDataOutMap& queues) {
  // The brace alone has size 1, so a larger size means an entry is already written and a comma is
  // due. Two channels give "{3: 2, 7: 0}", an empty map gives "{}".
  std::string out = "{";
  for (const auto& [dbid, list] : queues) {
    if (out.size() > 1) out += ", ";
    out += std::to_string(dbid) + ": " + std::to_string(list.size());
  }
  return out + "}";
}

template <typename B>
void closeIfOpen(const std::shared_ptr<B>& box) {
  // A null or already closed box is passed over, so closeAllBoxes can run when some boxes were not
  // opened, and can run twice.
  if (box && box->isOpen()) box->close();
}

void insertName(std::set<std::string>& names, const std::string& name) {
  if (!name.empty()) names.insert(name);  // a purged archive has no box
}

bool isBoxFile(const fs::path& file) {
  // Just the last suffix counts, in exactly this lower-case spelling: "x.vessa.bak" is no box
  // file.
  const std::string ext = file.extension().string();
  return ext == ".vessa" || ext == ".vessac" || ext == ".lock";
}

}  // namespace

// ---- chat profiles ----

void MyVessa::saveChatProfile(ChatProfileData& profile) {
  // Without an open box the save is logged and dropped; the caller gets no other sign of it, and
  // its updatedAt stays as it was.
  if (!chatProfileBox_ || !chatProfileBox_->isOpen()) {
    Qlog::log().error("[MyVessa] ERR: saveChatProfile() — box not open");
    return;
  }
  // The profile comes in by reference, so the caller's object gets the new time too. The box
  // receives a separate object, so changing the caller's fields later does not touch the stored
  // record until the next save.
  profile.updatedAt = RecordTime::toMillis(RecordTime::now());
  chatProfileBox_->put(profile.id, std::make_shared<ChatProfileData>(profile.copyWith()));
  Qlog::log().debug("[MyVessa] saveChatProfile: " + profile.id + " \"" + profile.name + "\"");
}

void MyVessa::deleteChatProfile(const std::string& id) {
  if (!chatProfileBox_ || !chatProfileBox_->isOpen()) return;
  auto stored = chatProfileBox_->get(id);
  if (!stored) return;
  // The flag is read from the stored record, so the caller cannot get round it by what it passes.
  // An unknown id has already ended quietly above.
  if (stored->isBuiltIn) {
    Qlog::log().warning("[MyVessa] deleteChatProfile: refused — built-in profile \"" + id +
                        "\" cannot be deleted");
    return;
  }
  chatProfileBox_->deleteKey(id);
  Qlog::log().debug("[MyVessa] deleteChatProfile: deleted \"" + id + "\"");
}

std::vector<std::shared_ptr<ChatProfileData>> MyVessa::getAllChatProfiles() const {
  if (!chatProfileBox_ || !chatProfileBox_->isOpen()) return {};
  // Each name is converted to UTF-16 once and kept beside its profile, instead of being converted
  // again at each comparison of the sort.
  std::vector<std::pair<std::u16string, std::shared_ptr<ChatProfileData>>> named;
  for (const auto& profile : chatProfileBox_->values())
    if (profile)
      named.emplace_back(QString::fromStdString(profile->name).toStdU16String(), profile);
  // Compares UTF-16 code units, not by language rules: "Zed" comes before "anna", because capitals
  // have lower codes. Profiles with equal names keep the order in which the box returned them.
  std::stable_sort(named.begin(), named.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::shared_ptr<ChatProfileData>> out;
  out.reserve(named.size());
  for (auto& [name, profile] : named) out.push_back(std::move(profile));
  return out;
}

std::vector<std::shared_ptr<ChatProfileData>> MyVessa::getUserChatProfiles() const {
  auto out = getAllChatProfiles();
  // No null check is needed here: getAllChatProfiles has already left out null entries.
  std::erase_if(out, [](const auto& p) { return p->isBuiltIn; });
  return out;
}

// ---- suspend and resume ----

void MyVessa::closeAllBoxes() {
  Qlog::log().info(
      "[MyVessa] closeAllBoxes() close and null all boxes (9 boxes + MsgBoxManager boxes + "
      "reactions + attachments)");
  // The boxes are closed while their pointers are still held; nullVessaBoxes drops the pointers at
  // the end. Dropping them first would leave nothing here to call close on.
  closeIfOpen(settingsBox_);
  closeIfOpen(userSettingsBox_);
  closeIfOpen(channelBox_);
  closeIfOpen(relayPoolBox_);
  closeIfOpen(relayBox_);
  closeIfOpen(somebodyBox_);
  closeIfOpen(msgBoxManagerBox_);
  closeIfOpen(msgOutBox_);
  closeIfOpen(pendingMsgBox_);
  closeIfOpen(chatProfileBox_);
  closeIfOpen(orchestratorBox_);
  closeIfOpen(orchPendingDestroyBox_);
  if (reactionsStore_) {
    // Closing alone leaves the closed boxes in the store's cache. The second call empties that
    // cache, so the order matters: once forgotten, the boxes could not be reached for closing. The
    // attachments below follow the same pattern.
    reactionsStore_->closeAllReactionsBoxes();
    reactionsStore_->nullReactionsBoxes();
  }
  if (attachmentsStore_) {
    attachmentsStore_->closeAllAttachmentsBoxes();
    attachmentsStore_->nullAttachmentsBoxes();
  }
  if (msgBoxManager_) msgBoxManager_->closeAllBoxes();
  if (ratchetStateManager_) ratchetStateManager_->close();
  nullVessaBoxes();
}

void MyVessa::nullVessaBoxes() {
  settingsBox_.reset();
  userSettingsBox_.reset();
  channelBox_.reset();
  relayPoolBox_.reset();
  relayBox_.reset();
  somebodyBox_.reset();
  msgBoxManagerBox_.reset();
  msgOutBox_.reset();
  pendingMsgBox_.reset();
  chatProfileBox_.reset();
  orchestratorBox_.reset();
  orchPendingDestroyBox_.reset();
}

void MyVessa::resume() {
  Qlog::log().info("[MyVessa] resume()");
  // The settings box is loaded before the other boxes, whose file names are kept in the app
  // settings.
  withStoreKeyErrors([this] {
    loadSettingsVessaBox();
    openVessaBoxes();
    openRatchetStates();
  });
  storeAppSettings();
  // Closed before it goes: what waits in it is cancelled, never resumed into freed memory.
  if (msgBoxManager_) msgBoxManager_->close();
  // A closed manager hands out no more turns, so resuming needs a new one. It starts without
  // cached boxes and paging cursors; the null logger makes it use the default one.
  msgBoxManager_ = std::make_unique<MyVessaMsgBoxManager>(*this, root_, nullptr, storeCipher_);
  reactionsStore_ = std::make_unique<MyVessaReactions>(root_, storeCipher_);
  // Taken before the next line replaces the map. The queue read from disk wins outright: an entry
  // that was only in memory is gone afterwards, and the two counts in the log make that visible.
  std::string before = queueCountsText(msgDataOutMap());
  msgDataOutMap_ = loadMsgOutData();
  Qlog::log().info("[MyVessa] resume() reloaded _msgDataOutMap from disk: before=" + before +
                   " after=" + queueCountsText(*msgDataOutMap_));
}

void MyVessa::close() {
  Qlog::log().info("[MyVessa] close()");
  root_.close();
}

// ---- erasing ----

void MyVessa::deleteAll() {
  // The names must be gathered first, because the index may have to be read from a box that
  // closeAllBoxes closes. The files are erased last, after the boxes and the root are closed.
  DeleteAllInfo info = collectDeleteAllInfo();
  if (attachmentFileManager_) attachmentFileManager_->deleteAllFiles();
  closeAllBoxes();
  close();
  eraseBoxAndLogFiles(info);
}

// Names of the channels and indexes in memory; boxes that no loaded record names (a channel
// whose record failed to load) are swept up by eraseBoxAndLogFiles.
DeleteAllInfo MyVessa::collectDeleteAllInfo() {
  DeleteAllInfo info;
  for (const auto& [dbid, channel] : channelDataMap()) {
    // The names go into sets, so one that occurs twice is deleted once.
    insertName(info.reactionBoxNames, channel->reactionsBoxCuid);
    insertName(info.attachmentBoxNames, channel->attachmentsBoxCuid);
  }
  // The index map is empty until init2 has loaded it: the index box answers then.
  MsgBoxManagerDataMap indexes = msgBoxManagerDataMap();
  if (indexes.empty() && msgBoxManagerBox_ && msgBoxManagerBox_->isOpen())
    indexes = loadMsgBoxManagerData();
  for (const auto& [dbid, index] : indexes) {
    insertName(info.msgBoxNames, index->active);
    for (const auto& name : index->archives) insertName(info.msgBoxNames, name);
  }
  return info;
}

void MyVessa::eraseBoxAndLogFiles(const DeleteAllInfo& info) {
  // The settings box has a fixed name and can be deleted even when no settings were loaded. The
  // names of the other main boxes come from appSettingsData_; without it, their files are left to
  // sweepBoxFiles.
  safeDelete(kSettingsBoxName);
  if (appSettingsData_) {
    const AppSettingsData& s = *appSettingsData_;
    for (const std::string* name :
         {&s.orchestratorsFilename, &s.userSettingsFilename, &s.chanFilename, &s.relayFilename,
          &s.userFilename, &s.relayPoolFilename, &s.msgMetadataFilename, &s.msgOutFilename,
          &s.pendingMsgsFilename, &s.chatProfilesFilename, &s.ratchetStateFilename})
      safeDelete(*name);
  }
  for (const auto& name : info.msgBoxNames) safeDelete(name);
  if (reactionsStore_)
    reactionsStore_->deleteAllChannelsData(
        {info.reactionBoxNames.begin(), info.reactionBoxNames.end()});
  if (attachmentsStore_)
    attachmentsStore_->deleteAllChannels(
        {info.attachmentBoxNames.begin(), info.attachmentBoxNames.end()});
  // Boxes that no record names any more (a channel whose record cannot be read, a box left
  // behind by an interrupted delete) would otherwise outlive the reset.
  sweepBoxFiles();
  deleteLogFiles();
}

void MyVessa::safeDelete(const std::string& name) {
  try {
    root_.deleteBoxFromDisk(name);
  } catch (const std::exception& e) {
    // A box that was never created has no file, which is no failure, so that error ends quietly.
    // Other exceptions are logged and swallowed, so that one box that cannot be deleted does not
    // stop the erasing of the rest.
    auto* fileError = dynamic_cast<const std::system_error*>(&e);
    if (fileError && fileError->code() == std::errc::no_such_file_or_directory) return;
    Qlog::log().warning("[MyVessa] WARN: _safeDelete() for boxName: " + name +
                        "  unexpected error:\n" + e.what());
  }
}

void MyVessa::sweepBoxFiles() {
  // Names are gathered first and deleted after the walk, because a directory iterator gives no
  // guarantee about entries removed while it runs. The set joins the files of one box:
  // "chat.vessa" and "chat.lock" both give "chat", deleted by one call.
  std::set<std::string> left;
  std::vector<fs::path> damaged;
  std::error_code ec;
  // With an error code, a directory that cannot be opened or read further ends the loop instead of
  // throwing. What was found up to then is still deleted.
  for (fs::directory_iterator it(dataDir_, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory()) continue;
    if (isBoxFile(it->path())) left.insert(it->path().stem().string());
    // The mark may stand anywhere in the file name, so one file can enter both lists.
    if (it->path().filename().string().find(kDamagedMark) != std::string::npos)
      damaged.push_back(it->path());
  }
  for (const auto& file : damaged) {
    Qlog::log().info("[MyVessa] eraseBoxAndLogFiles() deleting damaged box file: " +
                     file.filename().string());
    std::error_code removeError;
    // remove also returns false, with no error set, when the file is already gone. Testing both
    // keeps the warning for real failures.
    if (!fs::remove(file, removeError) && removeError)
      Qlog::log().warning("[MyVessa] WARN: eraseBoxAndLogFiles() could not delete " +
                          file.filename().string() + ": " + removeError.message());
  }
  for (const auto& name : left) {
    Qlog::log().info("[MyVessa] eraseBoxAndLogFiles() deleting leftover box: " + name);
    safeDelete(name);
  }
}

// Called as the last step of eraseBoxAndLogFiles, so the deletions before it can still be written
// to the log file.
void MyVessa::deleteLogFiles() {
  // The worker's own log file is open until here.
  Qlog::closeFileLogger();
  for (const char* file : {Qlog::kBgLogFileName, Qlog::kUiLogFileName}) {
    std::error_code ec;
    // A log file that does not exist is no failure, so just other errors lead to a warning.
    if (!fs::remove(fs::path(dataDir_) / file, ec) && ec &&
        ec != std::errc::no_such_file_or_directory)
      Qlog::log().warning(
          std::string("[MyVessa] WARN: eraseBoxAndLogFiles() could not delete log file ") + file +
          ": " + ec.message());
  }
}
