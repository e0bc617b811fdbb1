// ChannelStateUI: the message queue, its display order and the incremental cache.
#include <algorithm>
#include <utility>

#include "core/bloc/channel_state_ui.h"
#include "core/utilz/qlog.h"

namespace {

bool msgListIsPending(const MsgDataUI& m) { return m.me && !m.isSent && !m.sendFailed; }

// The pending group's order: later time stamp first (ties stay in queue order).
bool msgListPendingBefore(const MsgDataUI& a, const MsgDataUI& b) {
  return a.msgData.timestamp().micros > b.msgData.timestamp().micros;
}

}  // namespace

const MsgDataUIList& ChannelStateUI::messages() {
  if (listDirty_) rebuildSorted();
  return sortedMessages_;
}

void ChannelStateUI::rebuildSorted() {
  // (position, message) pairs, sorted stably: equal messages keep their queue order, so the
  // order is total and the same on every rebuild.
  std::vector<std::pair<size_t, MsgDataUIPtr>> pairs;
  pairs.reserve(messageQueue.size());
  for (size_t i = 0; i < messageQueue.size(); ++i) pairs.emplace_back(i, messageQueue[i]);
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    return compareMessagesByOrder(a.second->msgData, b.second->msgData) < 0;
  });
  const auto firstRest = std::stable_partition(
      pairs.begin(), pairs.end(), [](const auto& p) { return msgListIsPending(*p.second); });
  std::stable_sort(pairs.begin(), firstRest, [](const auto& a, const auto& b) {
    return msgListPendingBefore(*a.second, *b.second);
  });
  sortedMessages_.clear();
  for (auto& p : pairs) sortedMessages_.push_back(std::move(p.second));
  pendingInCache_ = static_cast<size_t>(firstRest - pairs.begin());
  listDirty_ = false;
}

void ChannelStateUI::markListDirty() {
  if (deferDepth > 0) {
    // The visible list stays as it is until the deferral closes.
    dirtyWhileDeferred_ = true;
    return;
  }
  listDirty_ = true;
  sortedMessages_.clear();
  pendingInCache_ = 0;
  ++listRevision_;
  journalBase_ = listRevision_;
  journal_.clear();
}

void ChannelStateUI::insertSorted(const MsgDataUIPtr& message) {
  // The new message is at queue position 0, so it goes before every message it ties with.
  const MsgDataUI& m = *message;
  const auto pendingEnd = sortedMessages_.begin() + static_cast<std::ptrdiff_t>(pendingInCache_);
  MsgDataUIList::iterator at;
  if (msgListIsPending(m)) {
    at = std::partition_point(sortedMessages_.begin(), pendingEnd,
                              [&](const MsgDataUIPtr& e) { return msgListPendingBefore(*e, m); });
    ++pendingInCache_;
  } else {
    at = std::partition_point(pendingEnd, sortedMessages_.end(), [&](const MsgDataUIPtr& e) {
      return compareMessagesByOrder(e->msgData, m.msgData) < 0;
    });
  }
  const size_t index = static_cast<size_t>(at - sortedMessages_.begin());
  sortedMessages_.insert(at, message);
  ++listRevision_;
  journal_.push_back(Insertion{index, message});
  if (journal_.size() > kJournalLimit) {
    journal_.pop_front();
    ++journalBase_;
  }
}

std::optional<ChannelStateUI::Insertions> ChannelStateUI::insertionsSince(uint64_t revision) const {
  if (revision < journalBase_ || revision > listRevision_) return std::nullopt;
  return Insertions(journal_.begin() + static_cast<std::ptrdiff_t>(revision - journalBase_),
                    journal_.end());
}

void ChannelStateUI::assignLocalSequenceIfMissing(MsgDataUI& message) {
  const auto& order = message.msgData.ingestOrderLocal();
  if (order && *order >= 0) {
    localSequence = std::max(localSequence, *order);
    return;
  }
  ++localSequence;
  message.msgData = message.msgData.withOrderingMetadata(localSequence);
}

void ChannelStateUI::addMessage(MsgDataUIPtr message) {
  assignLocalSequenceIfMissing(*message);
  if (deferDepth > 0) {
    pendingNewMessages.push_back(std::move(message));
    return;
  }
  messageQueue.push_front(message);
  if (listDirty_) {
    markListDirty();
  } else {
    insertSorted(message);
  }
}

void ChannelStateUI::addAllMessages(const std::vector<MsgDataUIPtr>& messages) {
  // Every given order first: a message without one (an own send that never went, which the
  // page brings newest) is numbered after the whole page, not before the stored ones it
  // precedes in the list, which would sort it oldest, out of sight.
  for (const auto& m : messages)
    if (const auto& order = m->msgData.ingestOrderLocal(); order && *order >= 0)
      localSequence = std::max(localSequence, *order);
  for (const auto& m : messages) assignLocalSequenceIfMissing(*m);
  if (deferDepth > 0) {
    pendingOlderMessages.insert(pendingOlderMessages.end(), messages.begin(), messages.end());
    return;
  }
  messageQueue.insert(messageQueue.end(), messages.begin(), messages.end());
  markListDirty();
}

void ChannelStateUI::clearMessages() {
  messageQueue.clear();
  pendingNewMessages.clear();
  pendingOlderMessages.clear();
  localSequence = 0;
  markListDirty();
}

void ChannelStateUI::deferDirty(bool defer) {
  if (defer) {
    ++deferDepth;
    return;
  }
  if (deferDepth == 0) {
    Qlog::log().warning("[CSUI] deferDirty(false) called without matching deferDirty(true)");
    return;
  }
  if (--deferDepth > 0) return;
  const bool buffered = !pendingNewMessages.empty() || !pendingOlderMessages.empty();
  messageQueue.insert(messageQueue.end(), pendingOlderMessages.begin(), pendingOlderMessages.end());
  for (auto& m : pendingNewMessages) messageQueue.push_front(std::move(m));
  pendingNewMessages.clear();
  pendingOlderMessages.clear();
  // A removal or re-stamp made during the deferral counts too: without it a removed message
  // would stay in the cached list until some later change.
  const bool changed = buffered || listDirty_ || dirtyWhileDeferred_;
  dirtyWhileDeferred_ = false;
  if (changed) markListDirty();
}

void ChannelStateUI::setMessageSendState(const MsgDataUIPtr& message, bool isSent,
                                         bool sendFailed) {
  if (message->isSent == isSent && message->sendFailed == sendFailed) return;
  message->isSent = isSent;
  message->sendFailed = sendFailed;
  markListDirty();
}

MsgDataUIPtr ChannelStateUI::findMessageByAttachmentKey(int64_t key) const {
  const auto matches = [key](const MsgDataUIPtr& m) { return m->msgData.timestampMillis() == key; };
  if (auto it = std::find_if(messageQueue.begin(), messageQueue.end(), matches);
      it != messageQueue.end())
    return *it;
  if (auto it = std::find_if(pendingNewMessages.begin(), pendingNewMessages.end(), matches);
      it != pendingNewMessages.end())
    return *it;
  if (auto it = std::find_if(pendingOlderMessages.begin(), pendingOlderMessages.end(), matches);
      it != pendingOlderMessages.end())
    return *it;
  return nullptr;
}

bool ChannelStateUI::updateMessageIngestOrderByAttachmentKey(int64_t key, int64_t localSerial) {
  const MsgDataUIPtr m = findMessageByAttachmentKey(key);
  if (!m) return false;
  if (m->msgData.ingestOrderLocal() == localSerial) return true;
  m->msgData = m->msgData.withOrderingMetadata(localSerial);
  localSequence = std::max(localSequence, localSerial);
  markListDirty();
  return true;
}

bool ChannelStateUI::removeMessageByTimestamp(int64_t timestampMillis) {
  const auto matches = [timestampMillis](const MsgDataUIPtr& m) {
    return m->msgData.timestampMillis() == timestampMillis;
  };
  const size_t before =
      messageQueue.size() + pendingNewMessages.size() + pendingOlderMessages.size();
  std::erase_if(messageQueue, matches);
  std::erase_if(pendingNewMessages, matches);
  std::erase_if(pendingOlderMessages, matches);
  if (messageQueue.size() + pendingNewMessages.size() + pendingOlderMessages.size() == before)
    return false;
  markListDirty();
  return true;
}
