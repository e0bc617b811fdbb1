/*
 * Stores each channel's encrypted messages in a row of boxes, each covering kMsgsPerBox serials:
 * the newest box is the active one, older ones are the archives listed in the channel's index. The
 * coroutines first acquire the channel's turn through chainOf, then work on index and boxes; the
 * methods ending in InTurn expect that turn to be held already. Storing appends at nextIndex and
 * starts a new active box when the serial leaves the range. Reads walk downwards from the newest
 * serial or from the channel's paging cursor.
 */
#include "core/data/my_vessa_msg_box_manager.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/data/msg_box_archives.h"
#include "core/utilz/qlog.h"
#include "vessa/vessa_impl.h"

// ---------------------------------------------------------------------------------------------
// Channel turns

MyVessaMsgBoxManager::ChannelChain& MyVessaMsgBoxManager::chainOf(int64_t channelDbid) {
  // After close() no chain may be created: it would be missed by the loop that closes them and
  // would accept work for a closed store.
  if (scope_.closed()) throw TaskScopeClosed(scope_.owner());
  auto& chain = channelChains[channelDbid];
  if (!chain) chain = std::make_shared<ChannelChain>("The message store");
  return *chain;
}

// ---------------------------------------------------------------------------------------------

MyVessaMsgBoxManager::MyVessaMsgBoxManager(MsgBoxIndexStore& myVessa, vessa::VessaImpl& root,
                                           std::shared_ptr<LevelLogger> logger,
                                           vessa::FrameCipherPtr cipher,
                                           MsgBoxArchiveLimits archiveLimits)
    : myVessa(myVessa),
      root_(root),
      cipher_(std::move(cipher)),
      log_(logger ? std::move(logger) : Qlog::logNormal()),
      archives_(root, cipher_, archiveLimits) {}

MyVessaMsgBoxManager::~MyVessaMsgBoxManager() { close(); }

void MyVessaMsgBoxManager::close() {
  // The scope closes first, so from here on chainOf throws instead of adding a chain to the map
  // walked below.
  scope_.close();
  for (auto& [channel, chain] : channelChains) chain->close();
}

int64_t MyVessaMsgBoxManager::archivePosition(const MsgBoxManagerData& index, int64_t serial) {
  // With 1000 serials per box and two archives, archived is 2000: serial 0 gives 0, 1999 gives 1,
  // and 2000 gives -1, meaning the active box. A negative serial gives -1 as well, so callers must
  // rule it out beforehand.
  const auto archived = static_cast<int64_t>(index.archives.size()) * kMsgsPerBox;
  return serial >= 0 && serial < archived ? serial / kMsgsPerBox : -1;
}

std::optional<ChannelMsgsPagingState> MyVessaMsgBoxManager::pagingState(int64_t channelDbid) const {
  auto it = pagingStates.find(channelDbid);
  if (it == pagingStates.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<MsgEncBox> MyVessaMsgBoxManager::getActiveBox(int64_t channelDbid,
                                                              const std::string& name) {
  if (auto it = activeBoxes.find(channelDbid); it != activeBoxes.end()) {
    // The copied pointer keeps the box alive after its map entry is erased. The name from the
    // index is lower-cased before comparing, since otherwise a capital in it would make the cached
    // box look like a different one and have it reopened on each call.
    auto cached = it->second;
    // A box closed underneath (the store closing) is opened again.
    if (cached && cached->isOpen() && cached->name() == vessa::VessaImpl::lowerCaseName(name))
      return cached;
    activeBoxes.erase(it);
    if (cached && cached->isOpen()) cached->close();
  }
  try {
    auto box = root_.openLazyBox<MsgDataEnc>(name, {}, cipher_);
    // Cached only once the open has succeeded, so a failed open leaves no entry behind.
    activeBoxes[channelDbid] = box;
    return box;
  } catch (const std::exception& e) {
    log_->error("[MBM] Error opening active box " + name + ": " + e.what());
    throw;
  }
}

std::shared_ptr<MsgEncBox> MyVessaMsgBoxManager::archiveActiveBox(
    const std::shared_ptr<MsgBoxManagerData>& index) {
  try {
    // Copied because archiveCurrentBox changes index->active in place. The index is saved before
    // the new box is opened: if that open fails, the index already names the new box and the next
    // getActiveBox tries it again.
    const std::string oldName = index->active;
    index->archiveCurrentBox();
    myVessa.storeMsgBoxManagerData(index);
    log_->warning("[MBM] For channel: " + std::to_string(index->channel) + " Archived box " +
                  oldName + " -> new active: " + index->active);
    return root_.openLazyBox<MsgDataEnc>(index->active, {}, cipher_);
  } catch (const std::exception& e) {
    log_->error(std::string("[MBM] Error archiving active box: ") + e.what());
    throw;
  }
}

QCoro::Task<std::optional<int64_t>> MyVessaMsgBoxManager::storeMessage(
    int64_t channelDbid, vessa::Bytes data, std::optional<int64_t> counter,
    std::optional<std::string> sender, std::optional<int64_t> relayDbid,
    std::optional<int64_t> relaySequence) {
  // The turn is held by this variable until the coroutine ends. It is acquired outside the try, so
  // a closed store reaches the caller as an exception, while an error during storing becomes
  // nullopt.
  auto turn = co_await chainOf(channelDbid).acquire();
  try {
    auto index = myVessa.getOrCreateMsgBoxManagerData(channelDbid);
    auto box = getActiveBox(channelDbid, index->active);
    const int64_t serial = index->nextIndex;
    // The box a serial lives in follows from the serial alone: the active box is archived
    // exactly when the serial reaches the next thousand, however many messages it still holds.
    while (serial >= (static_cast<int64_t>(index->archives.size()) + 1) * kMsgsPerBox) {
      // With no archives, serial 999 skips this loop and 1000 runs it once, since 1000 is below
      // 2000 afterwards. Serial 2500 would run it twice. The cache entry goes first, so that a
      // failed archiving leaves no closed box in it.
      activeBoxes.erase(channelDbid);
      box->close();
      box = archiveActiveBox(index);
      activeBoxes[channelDbid] = box;
    }
    // Written before the index moves on: if put throws, nextIndex is unchanged and the next
    // message takes this serial. The other way round, a failure would leave a serial without a
    // message.
    box->put(serial, std::make_shared<MsgDataEnc>(serial, std::move(data), relaySequence, relayDbid,
                                                  std::move(sender), counter));
    index->incrementMessageIndex();
    myVessa.storeMsgBoxManagerData(index);
    co_return serial;
  } catch (const std::exception& e) {
    log_->error(std::string("[MBM] Error storing encrypted message: ") + e.what());
    co_return std::nullopt;
  }
}

QCoro::Task<bool> MyVessaMsgBoxManager::deleteMessage(int64_t channelDbid, int64_t serial) {
  auto turn = co_await chainOf(channelDbid).acquire();
  try {
    auto index = myVessa.getOrCreateMsgBoxManagerData(channelDbid);
    // Serials from 0 to nextIndex - 1 have been handed out; with nextIndex 5, serial 5 is refused.
    if (serial < 0 || serial >= index->nextIndex) {
      log_->warning("[MBM] Invalid serial " + std::to_string(serial) + " for channel " +
                    std::to_string(channelDbid) +
                    " (msgIndex: " + std::to_string(index->nextIndex) +
                    " total: " + std::to_string(index->totalMsgs) + ")");
      co_return false;
    }
    const int64_t position = archivePosition(*index, serial);
    std::shared_ptr<MsgEncBox> box;
    std::string boxName;
    if (position < 0) {
      boxName = index->active;
      box = getActiveBox(channelDbid, boxName);
    } else {
      boxName = index->archives[position];
      // A purged archive keeps its place in the list, so that positions still follow from serials,
      // but it has no box to open. The pointer then stays null and the message counts as not
      // found.
      if (!MsgBoxArchives::isPurged(boxName)) box = archives_.open(boxName, channelDbid);
    }
    // The message must exist before it is deleted, so that deleting a serial twice lowers the
    // count just once.
    if (!box || !box->get(serial)) {
      log_->warning("[MBM] Message with serial " + std::to_string(serial) + " not found in box " +
                    MsgBoxArchives::displayName(boxName, position));
      co_return false;
    }
    box->deleteKey(serial);
    index->decrementMessageCount();
    myVessa.storeMsgBoxManagerData(index);
    log_->info("[MBM] Deleted message serial " + std::to_string(serial) + " from channel " +
               std::to_string(channelDbid));
    co_return true;
  } catch (const std::exception& e) {
    log_->error("[MBM] Error deleting message serial " + std::to_string(serial) + " from channel " +
                std::to_string(channelDbid) + ": " + e.what());
    co_return false;
  }
}

QCoro::Task<bool> MyVessaMsgBoxManager::deleteOneChannelData(int64_t channelDbid) {
  auto turn = co_await chainOf(channelDbid).acquire();
  try {
    auto index = myVessa.getOrCreateMsgBoxManagerData(channelDbid);
    // The channel's active box and archives are closed before their files are deleted below.
    if (auto it = activeBoxes.find(channelDbid); it != activeBoxes.end()) {
      auto box = it->second;
      activeBoxes.erase(it);
      if (box && box->isOpen()) box->close();
    }
    // A cursor left behind would point into the history being deleted.
    pagingStates.erase(channelDbid);
    archives_.closeChannel(channelDbid);
    // Each deletion has its own try: a file that cannot be removed is logged, the others are still
    // deleted, and the result is still true.
    try {
      root_.deleteBoxFromDisk(index->active);
    } catch (const std::exception& e) {
      log_->error("[MBM] Could not delete active box " + index->active + ": " + e.what());
    }
    for (const auto& name : index->archives) {
      if (MsgBoxArchives::isPurged(name)) continue;
      try {
        root_.deleteBoxFromDisk(name);
      } catch (const std::exception& e) {
        log_->error("[MBM] Could not delete archived box " + name + ": " + e.what());
      }
    }
    // Replaced last, because the old index supplies the box names up to here.
    myVessa.storeMsgBoxManagerData(MsgBoxManagerData::blank(channelDbid));
    log_->info("[MBM] Deleted all data for channel " + std::to_string(channelDbid));
    co_return true;
  } catch (const std::exception& e) {
    log_->error(std::string("[MBM] Error deleting channel data: ") + e.what());
    co_return false;
  }
}

// Serials are walked downwards box by box: each box is asked only for its own serial range,
// so a read costs the boxes it needs, not the channel's history.
MsgEncList MyVessaMsgBoxManager::readNewestFirst(int64_t channelDbid,
                                                 const MsgBoxManagerData& index, int64_t start,
                                                 int64_t count, bool skipFailingBoxes) {
  MsgEncList found;
  // The first serial of the active box. With two archives of 1000, a read of 5 from serial 2001
  // takes 2001 and 2000 from the active box, then goes on at 1999 in archive 1 and takes 1999,
  // 1998 and 1997.
  const auto archivedEnd = static_cast<int64_t>(index.archives.size()) * kMsgsPerBox;
  int64_t serial = start;
  while (serial >= 0 && static_cast<int64_t>(found.size()) < count) {
    const int64_t position = archivePosition(index, serial);
    const int64_t rangeStart = position < 0 ? archivedEnd : position * kMsgsPerBox;
    const std::string& name = position < 0 ? index.active : index.archives[position];
    if (position >= 0 && MsgBoxArchives::isPurged(name)) {
      // Jumps over the whole range of the purged box: from serial 1500 straight to 999.
      serial = rangeStart - 1;
      continue;
    }
    try {
      auto box = position < 0 ? getActiveBox(channelDbid, name) : archives_.open(name, channelDbid);
      // Serials are dense, so stepping down costs one in-memory lookup per serial (a deleted
      // one reads nothing), not a walk over the box's lower keys.
      for (int64_t s = serial; s >= rangeStart && static_cast<int64_t>(found.size()) < count; --s)
        if (auto msg = box->get(s)) found.push_back(std::move(msg));
    } catch (const std::exception& e) {
      if (position >= 0) archives_.close(name);  // a failing archive is not kept open
      // Throwing gives up the messages already found. Otherwise those read before the error stay
      // in the list and the walk goes on with the next lower box, which can leave a gap in the
      // result.
      if (!skipFailingBoxes) throw;
      log_->error("[MBM] Error accessing box " + name + ": " + e.what());
    }
    serial = rangeStart - 1;
  }
  return found;
}

MsgEncList MyVessaMsgBoxManager::getMsgsRangeInTurn(int64_t channelDbid, int64_t count) {
  try {
    auto index = myVessa.getOrCreateMsgBoxManagerData(channelDbid);
    // Must come before the clamp, which is undefined when its upper bound is below its lower one.
    // A negative count is raised to 0 and gives an empty list.
    if (index->totalMsgs <= 0) return {};
    const int64_t n = std::clamp<int64_t>(count, 0, index->totalMsgs);
    if (n < 1) return {};
    // Failing boxes are skipped here, so the recent window still shows what can be read.
    return readNewestFirst(channelDbid, *index, index->nextIndex - 1, n, true);
  } catch (const std::exception& e) {
    log_->error(std::string("[MBM] Error getting message range: ") + e.what());
    return {};
  }
}

MsgEncList MyVessaMsgBoxManager::getRecentMsgsInTurn(int64_t channelDbid, int64_t limit) {
  try {
    auto messages = getMsgsRangeInTurn(channelDbid, limit);
    ChannelMsgsPagingState state;
    // The list runs from newest to oldest, so back() is the oldest message delivered. An empty
    // list leaves the cursor unset, and paging then starts from nextIndex.
    if (!messages.empty()) state.cursorSerial = messages.back()->serial;
    pagingStates[channelDbid] = state;
    return messages;
  } catch (const std::exception& e) {
    log_->error(std::string("[MBM] Error getting recent messages: ") + e.what());
    return {};
  }
}

MsgEncList MyVessaMsgBoxManager::getPrevMsgsBySerialCursor(int64_t channelDbid, int64_t pageSize,
                                                           const MsgBoxManagerData& index,
                                                           int64_t start) {
  // A failing box throws here instead of being skipped; otherwise the cursor would move past
  // messages the caller never received.
  return readNewestFirst(channelDbid, index, start, pageSize, false);
}

QCoro::Task<MsgEncList> MyVessaMsgBoxManager::getMsgsRangeEnc(int64_t channelDbid, int64_t count) {
  auto turn = co_await chainOf(channelDbid).acquire();
  co_return getMsgsRangeInTurn(channelDbid, count);
}

QCoro::Task<MsgEncList> MyVessaMsgBoxManager::getRecentMsgsEnc(int64_t channelDbid, int64_t limit) {
  auto turn = co_await chainOf(channelDbid).acquire();
  co_return getRecentMsgsInTurn(channelDbid, limit);
}

QCoro::Task<MsgEncList> MyVessaMsgBoxManager::getPrevMsgsEnc(
    int64_t channelDbid, int64_t pageSize, std::optional<int64_t> oldestUISerial) {
  auto turn = co_await chainOf(channelDbid).acquire();
  try {
    if (!pagingStates.contains(channelDbid)) {
      if (!oldestUISerial) {
        log_->warning("[MBM] getPrevMsgsEnc() called before pagination init for channel " +
                      std::to_string(channelDbid) + ", initializing from recent window");
        // The window is read just to place the cursor, and its messages are dropped. With serials
        // 0 to 99 and a page size of 20 it covers 99 to 80, so this call returns 79 to 60.
        getRecentMsgsInTurn(channelDbid, pageSize);
      } else {
        log_->info("[MBM] getPrevMsgsEnc() seeding cursor from oldestUISerial=" +
                   std::to_string(*oldestUISerial) + " for channel " + std::to_string(channelDbid));
        pagingStates[channelDbid] = ChannelMsgsPagingState{oldestUISerial};
      }
      // getRecentMsgsInTurn logs its errors instead of throwing them, so the state has to be
      // checked again.
      if (!pagingStates.contains(channelDbid)) co_return MsgEncList{};
    }
    auto index = myVessa.getOrCreateMsgBoxManagerData(channelDbid);
    if (index->totalMsgs <= 0) co_return MsgEncList{};
    auto& state = pagingStates[channelDbid];
    // The cursor is the oldest serial already delivered, so the page starts one below it: cursor
    // 80 gives 79. Cursor 0 gives -1, the end of the history, and an empty page.
    const int64_t start = state.cursorSerial.value_or(index->nextIndex) - 1;
    if (start < 0) co_return MsgEncList{};
    auto page = getPrevMsgsBySerialCursor(channelDbid, pageSize, *index, start);
    // Moved only after a successful read, so a call that failed can be repeated for the same page.
    // An empty page leaves the cursor where it is.
    if (!page.empty()) state.cursorSerial = page.back()->serial;
    co_return page;
  } catch (const std::exception& e) {
    log_->error(std::string("[MBM] Error getting next messages: ") + e.what());
    // Thrown on, unlike in the recent reads, so the caller can tell a failed read from the end of
    // the history.
    throw;
  }
}

QCoro::Task<> MyVessaMsgBoxManager::resetPagination(int64_t channelDbid) {
  auto turn = co_await chainOf(channelDbid).acquire();
  // The next getPrevMsgsEnc finds no state and sets the cursor anew, from its oldestUISerial or
  // from the recent window.
  pagingStates.erase(channelDbid);
  log_->warning("[MBM] Reset pagination for channel " + std::to_string(channelDbid));
}

void MyVessaMsgBoxManager::closeAllBoxes() {
  archives_.closeAll();
  // The map is moved out so that the member is already empty while the boxes close; clear() is
  // there because a moved-from map has no guaranteed content. Each box has its own try, so one
  // that fails to close does not keep the others open.
  auto boxes = std::move(activeBoxes);
  activeBoxes.clear();
  for (auto& [channel, box] : boxes) {
    try {
      if (box && box->isOpen()) box->close();
    } catch (const std::exception& e) {
      log_->error("[MBM] Error closing active box of channel " + std::to_string(channel) + ": " +
                  e.what());
    }
  }
}
