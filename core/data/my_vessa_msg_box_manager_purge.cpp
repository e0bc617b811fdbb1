// The age purge and the diagnostic read-back of a channel's message boxes.
//
// A message's date is what its sender wrote into it, so the purge lets a date decide about
// other messages only when it is believable: a date is never taken from the epoch fallback
// (what the timestamp reader gives for a payload without a usable date), and never from a
// date older than the message before it. An archive is deleted as a whole only when its
// newest message is expired and believable; otherwise each message is judged by its own date
// alone. A fresh message is never deleted because a later message claims to be older:
// that later message's date is then older than the message before it.
#include <algorithm>
#include <exception>
#include <string>

#include "core/data/my_vessa_msg_box_manager.h"
#include "core/data/records/record_time.h"
#include "core/utilz/qlog.h"
#include "vessa/key.h"
#include "vessa/vessa_impl.h"

namespace {

constexpr int64_t kFallbackDayMicros = 86'400'000'000LL;

// The reader dates a payload without a usable date at the start of 1970-01-01, local time;
// in any time zone that lies within a day of the epoch, and no stored message is that old.
bool isEpochFallback(const vessa::DateTime& t) { return t.micros < kFallbackDayMicros; }

bool isExpired(const vessa::DateTime& t, const vessa::DateTime& cutoff) {
  return t.micros <= cutoff.micros;
}

std::string orNull(const std::optional<std::string>& s) { return s ? *s : "null"; }
std::string orNull(const std::optional<int64_t>& i) { return i ? std::to_string(*i) : "null"; }

// "2025-03-04 09:15:02.731", with the microsecond digits appended when they are not zero.
std::string cutoffText(const vessa::DateTime& cutoff) {
  std::string text = RecordTime::text(vessa::DateTime{cutoff.micros, false});
  const int64_t micros = ((cutoff.micros % 1000) + 1000) % 1000;
  if (micros != 0) {
    std::string digits = std::to_string(micros);
    text += std::string(3 - digits.size(), '0') + digits;
  }
  return text;
}

}  // namespace

struct MyVessaMsgBoxManager::PurgeRun {
  int64_t channelDbid;
  vessa::DateTime cutoff;
  MsgTimestampOf timestampOf;
  MsgBoxArchives archives;
  TaskScope::Guard guard;
  std::shared_ptr<LevelLogger> log;  // the manager's, kept for a cancelled run's report
  std::shared_ptr<MsgBoxManagerData> index;
  int64_t scanned = 0;
  int64_t deleted = 0;
  int64_t failed = 0;

  // The date of a message; the manager may have closed while it was read.
  QCoro::Task<std::optional<vessa::DateTime>> dateOf(std::shared_ptr<MsgDataEnc> msg) {
    auto date = co_await timestampOf(channelDbid, std::move(msg));
    guard.check();
    co_return date;
  }
  // Counted into the in-memory index at once, so the total stays right whatever stops the run.
  void countDeleted(int64_t n) {
    deleted += n;
    index->totalMsgs = std::max<int64_t>(index->totalMsgs - n, 0);
  }
};

QCoro::Task<MsgPurgeResult> MyVessaMsgBoxManager::purgeMessagesOlderThan(
    int64_t channelDbid, vessa::DateTime cutoff, MsgTimestampOf timestampOf) {
  auto turn = co_await chainOf(channelDbid).acquire();
  // The run opens the channel's archives itself: it waits between its reads, and meanwhile
  // another channel's read could close a cached archive under it.
  archives_.closeChannel(channelDbid);
  PurgeRun run{
      channelDbid, cutoff, std::move(timestampOf), MsgBoxArchives(root_, cipher_), scope_.enter(),
      log_,        nullptr};
  try {
    run.index = myVessa.getOrCreateMsgBoxManagerData(channelDbid);
  } catch (const std::exception& e) {
    log_->error("[MBM] Error purging messages for channel " + std::to_string(channelDbid) + ": " +
                e.what());
    co_return MsgPurgeResult{};
  }
  try {
    co_await purgeBoxes(run);
  } catch (const TaskScopeClosed& e) {
    // Only the run's own members from here: the manager may be gone.
    run.log->warning("[MBM] purgeMessagesOlderThan channel=" + std::to_string(channelDbid) +
                     " cancelled: " + e.what() + " (deleted=" + std::to_string(run.deleted) +
                     " so far)");
    throw;
  }
  co_return MsgPurgeResult{run.deleted, run.failed, 0};
}

QCoro::Task<void> MyVessaMsgBoxManager::purgeBoxes(PurgeRun& run) {
  MsgBoxManagerData& index = *run.index;
  bool slotsEmptied = false;
  for (size_t position = 0; position < index.archives.size(); ++position) {
    if (MsgBoxArchives::isPurged(index.archives[position])) continue;
    if (co_await purgeArchive(run, index, position)) slotsEmptied = true;
  }

  try {
    auto active = getActiveBox(run.channelDbid, index.active);
    co_await purgeScan(run, *active, "");
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    log_->error(std::string("[MBM] Error processing active box for purge: ") + e.what());
  }

  try {
    // Emptied archives keep their slot with an empty name; the index is written for them
    // too, so that it never names a box file that is gone.
    if (run.deleted > 0 || slotsEmptied) myVessa.storeMsgBoxManagerData(run.index);
    log_->info("[MBM] purgeMessagesOlderThan channel=" + std::to_string(run.channelDbid) +
               " cutoff=" + cutoffText(run.cutoff) + " — scanned=" + std::to_string(run.scanned) +
               " deleted=" + std::to_string(run.deleted) + " outliers=0" +
               " decryptFailed=" + std::to_string(run.failed));
    if (run.failed > 0) {
      log_->warning(
          "[MBM] WARNING: " + std::to_string(run.failed) +
          " messages could not be decrypted for timestamp extraction in channel " +
          std::to_string(run.channelDbid) +
          ". These messages were skipped and NOT deleted. This may indicate missing ratchet "
          "metadata (senderUuid/senderCounter) or ratchet state corruption.");
    }
  } catch (const std::exception& e) {
    log_->error("[MBM] Error purging messages for channel " + std::to_string(run.channelDbid) +
                ": " + e.what());
  }
}

QCoro::Task<bool> MyVessaMsgBoxManager::purgeArchive(PurgeRun& run, MsgBoxManagerData& index,
                                                     size_t position) {
  const std::string name = index.archives[position];
  auto emptySlot = [&] {
    run.archives.close(name);
    root_.deleteBoxFromDisk(name);
    index.archives[position] = "";
  };
  try {
    auto box = run.archives.open(name);
    const auto keys = MsgBoxArchives::keysInRange(*box, 0, vessa::Key::kMaxIntKey);
    if (keys.empty()) {
      emptySlot();
      co_return true;
    }

    // Tier 1: the newest message speaks for the whole archive when its date is believable.
    if (auto newest = box->get(keys.back())) {
      ++run.scanned;
      auto ts = co_await run.dateOf(newest);
      if (!ts) {
        log_->warning("[MBM] Tier 1: cannot decrypt newest message in archived box " + name +
                      " (serial=" + std::to_string(keys.back()) +
                      ") — falling through to Tier 2 scan");
        ++run.failed;
      } else if (isExpired(*ts, run.cutoff) && co_await confirmsArchiveAge(run, *box, keys, *ts)) {
        const int64_t entries = box->length();
        emptySlot();
        run.countDeleted(entries);
        log_->info("[MBM] Tier 1: bulk-deleted archived box " + name + " (" +
                   std::to_string(entries) + " msgs)");
        co_return true;
      }
    }

    // Tier 2.
    co_await purgeScan(run, *box, name);
    if (box->isEmpty()) {
      emptySlot();
      co_return true;
    }
    run.archives.close(name);
    co_return false;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    log_->error("[MBM] Error processing archived box " + name + " for purge: " + e.what());
  }
  run.archives.close(name);
  co_return index.archives[position].empty();
}

QCoro::Task<bool> MyVessaMsgBoxManager::confirmsArchiveAge(PurgeRun& run, MsgEncBox& box,
                                                           const std::vector<int64_t>& keys,
                                                           vessa::DateTime newestTs) {
  if (isEpochFallback(newestTs)) {
    log_->info("[MBM] Tier 1: newest message in archived box " + box.name() + " (serial=" +
               std::to_string(keys.back()) + ") has no usable date — scanning the box");
    co_return false;
  }
  if (keys.size() < 2) co_return true;  // the box holds only that message
  auto previous = box.get(keys[keys.size() - 2]);
  if (!previous) co_return false;
  ++run.scanned;
  auto previousTs = co_await run.dateOf(previous);
  if (!previousTs) {
    ++run.failed;
    co_return false;
  }
  if (isEpochFallback(*previousTs) || newestTs.micros < previousTs->micros) {
    log_->info("[MBM] Tier 1: newest message in archived box " + box.name() +
               " (serial=" + std::to_string(keys.back()) +
               ") is dated before the message preceding it — scanning the box");
    co_return false;
  }
  co_return true;
}

// Each message is judged by its own date: an expired one is deleted, a fresh one kept. Two
// fresh messages in a row (unreadable ones between them do not count) end the scan: serial
// order is the order of age, so the rest of the box is taken as fresh.
QCoro::Task<void> MyVessaMsgBoxManager::purgeScan(PurgeRun& run, MsgEncBox& box,
                                                  std::string archiveName) {
  const bool isArchive = !archiveName.empty();
  const auto keys = MsgBoxArchives::keysInRange(box, 0, vessa::Key::kMaxIntKey);
  int64_t boxDeleted = 0;
  int64_t boxFailed = 0;
  int freshInARow = 0;
  for (const int64_t key : keys) {
    auto msg = box.get(key);
    if (!msg) continue;
    ++run.scanned;
    auto ts = co_await run.dateOf(msg);
    if (!ts) {
      const std::string where =
          isArchive ? "archived box " + archiveName + " serial=" : "active box serial=";
      log_->warning("[MBM] Tier 2: cannot extract timestamp from " + where + std::to_string(key) +
                    " (senderUuid=" + orNull(msg->sender) +
                    ", senderCounter=" + orNull(msg->counter) + ") — skipping");
      ++boxFailed;
      ++run.failed;
      continue;
    }
    if (!isExpired(*ts, run.cutoff)) {
      if (++freshInARow == 2) break;
      continue;
    }
    // Counted as soon as it is gone, so the message total stays right if the scan fails later.
    box.deleteKey(key);
    ++boxDeleted;
    run.countDeleted(1);
    freshInARow = 0;
  }
  if (boxFailed > 0) {
    const std::string which = isArchive ? "archived box " + archiveName : "active box";
    log_->warning("[MBM] Tier 2: " + which + " — " + std::to_string(boxDeleted) + " deleted, " +
                  std::to_string(boxFailed) + " failed to decrypt");
  }
}

QCoro::Task<BoxReadback> MyVessaMsgBoxManager::diagBoxReadback(int64_t channelDbid) {
  auto turn = co_await chainOf(channelDbid).acquire();
  auto index = myVessa.getOrCreateMsgBoxManagerData(channelDbid);
  BoxReadback result;
  result.msgIndex = index->nextIndex;
  result.totalMessages = index->totalMsgs;
  auto noteMissing = [&](int64_t serial) {
    if (result.missingSampleFirst20.size() < 20) result.missingSampleFirst20.push_back(serial);
    ++result.missingSerialsCount;
  };
  // Serials first..last that `box` does not hold (all of them without a box).
  auto checkRange = [&](const MsgEncBox* box, int64_t first, int64_t last) {
    for (int64_t serial = first; serial <= last; ++serial)
      if (!box || !box->containsKey(serial)) noteMissing(serial);
  };

  const int64_t lastSerial = index->nextIndex - 1;
  for (size_t j = 0; j < index->archives.size(); ++j) {
    const std::string& name = index->archives[j];
    const int64_t first = static_cast<int64_t>(j) * kMsgsPerBox;
    const int64_t last = std::min(first + kMsgsPerBox - 1, lastSerial);
    if (MsgBoxArchives::isPurged(name)) {
      result.perBox.push_back({MsgBoxArchives::displayName(name, static_cast<int64_t>(j)), 0});
      checkRange(nullptr, first, last);
      continue;
    }
    try {
      auto box = archives_.open(name, channelDbid);
      const int64_t length = box->length();
      result.perBox.push_back({name, length});
      result.boxReadbackTotal += length;
      checkRange(box.get(), first, last);
    } catch (const std::exception& e) {
      archives_.close(name);
      log_->error("[MBM] diagBoxReadback archive " + name + " failed: " + e.what());
      result.perBox.push_back({name + "(ERR)", -1});
    }
  }
  try {
    auto active = getActiveBox(channelDbid, index->active);
    const int64_t length = active->length();
    result.perBox.push_back({index->active, length});
    result.boxReadbackTotal += length;
    checkRange(active.get(), static_cast<int64_t>(index->archives.size()) * kMsgsPerBox,
               lastSerial);
  } catch (const std::exception& e) {
    log_->error(std::string("[MBM] diagBoxReadback active failed: ") + e.what());
  }
  co_return result;
}
