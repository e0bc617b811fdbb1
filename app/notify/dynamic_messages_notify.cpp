#include "app/notify/dynamic_messages_notify.h"

#include <algorithm>

#include "app/widget_chatz/chat_attachment_w.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

DynamicMessagesNotify::DynamicMessagesNotify(Clock& clock) : clock_(clock), dividers_(clock) {}

std::string DynamicMessagesNotify::rowKey(size_t index) const {
  const MsgData& data = llist[index]->msgData;
  return std::to_string(data.timestampMillis()) + "_" + data.userUuid();
}

int DynamicMessagesNotify::estimatedRowHeight(size_t index) const {
  const MsgDataUI& m = *llist[index];
  if (m.isRemoved) return 0;
  switch (m.msgData.type()) {
    case MsgType::text: {
      // A line of about 40 characters, plus the header and the gaps.
      const int lines = 1 + static_cast<int>(m.msgData.content().size() / 40);
      return 36 + 20 * lines;
    }
    case MsgType::emoji_large:
      return 72;
    case MsgType::attachment: {
      // What the row keeps while it waits for its record, at a usual width, with the caption's
      // lines counted as for a text; plus the row's gaps.
      const size_t caption = m.msgData.content().size();
      const int captionHeight = caption == 0 ? 0 : 20 * (1 + static_cast<int>(caption / 40));
      return 8 + ChatAttachmentW::likelyHeightFor(ChatAttachmentW::kUsualWidth, captionHeight);
    }
    case MsgType::dummy:
      return 0;
    default:
      return 40;
  }
}

void DynamicMessagesNotify::rowChanged(const MsgDataUIPtr& message) {
  const auto it = std::find(llist.begin(), llist.end(), message);
  if (it == llist.end()) return;
  tellListeners(ListChange{ListChange::Kind::rowChanged, static_cast<size_t>(it - llist.begin())});
}

void DynamicMessagesNotify::scheduleRemoval(const MsgDataUIPtr& message,
                                            std::chrono::milliseconds delay,
                                            std::function<void()> beforeRemove) {
  const MsgDataUI* key = message.get();
  if (removals_.contains(key)) return;
  // The weak pointer keeps the timer from holding the message alive.
  std::weak_ptr<MsgDataUI> weak = message;
  removals_[key] =
      clock_.singleShot(delay, [this, key, weak, beforeRemove = std::move(beforeRemove)] {
        auto handle = std::move(removals_[key]);  // dropped at the end of this call
        removals_.erase(key);
        const MsgDataUIPtr m = weak.lock();
        if (!m) return;
        if (beforeRemove) beforeRemove();
        removeItem(m);
      });
}

void DynamicMessagesNotify::forgetSync() {
  synced_ = false;
  transient_.clear();
}

void DynamicMessagesNotify::setList(MsgDataUIList list) {
  forgetSync();
  llist = std::move(list);
  dividers_.recompute(llist);
  announce(ListChange{ListChange::Kind::reset});
}

void DynamicMessagesNotify::addItem(MsgDataUIPtr message) {
  llist.push_front(message);
  transient_.push_back(std::move(message));
  dividers_.inserted(llist, 0);
  announce(ListChange{ListChange::Kind::inserted, 0});
}

void DynamicMessagesNotify::removeItem(const MsgDataUIPtr& message) {
  Qlog::log().debug("[DNM] removeItem called for MsgType." +
                    std::string(msgTypeName(message->msgData.type())) +
                    " uuid=" + message->msgData.userUuid() + " alias=" + secretFingerprint(message->alias()));
  const auto it = std::find(llist.begin(), llist.end(), message);
  const bool removed = it != llist.end();
  ListChange change{ListChange::Kind::contentsChanged};
  if (removed) {
    const size_t index = static_cast<size_t>(it - llist.begin());
    llist.erase(it);
    const auto t = std::find(transient_.begin(), transient_.end(), message);
    if (t != transient_.end()) {
      transient_.erase(t);
    } else {
      synced_ = false;  // a row of the channel's list is gone: the next sync copies
    }
    dividers_.removed(llist, index);
    change = ListChange{ListChange::Kind::removed, index};
  } else {
    dividers_.relabel();
  }
  Qlog::log().debug(std::string("[DNM] removeItem result: ") + (removed ? "true" : "false") +
                    ", list length now: " + std::to_string(llist.size()));
  announce(change);
}

void DynamicMessagesNotify::copyFrom(ChannelStateUI& channel) {
  llist = channel.messages();
  transient_.clear();
  synced_ = true;
  syncedIdentity_ = channel.listIdentity();
  syncedRevision_ = channel.listRevision();
  dividers_.recompute(llist);
  announce(ListChange{ListChange::Kind::reset});
}

bool DynamicMessagesNotify::syncFrom(ChannelStateUI& channel) {
  const MsgDataUIList& target = channel.messages();
  if (!synced_ || syncedIdentity_ != channel.listIdentity()) {
    copyFrom(channel);
    return true;
  }
  const auto insertions = channel.insertionsSince(syncedRevision_);
  if (!insertions) {
    copyFrom(channel);
    return true;
  }
  if (insertions->empty() && transient_.empty()) {
    // Nothing moved; a copy would still label the days anew once the day has turned.
    if (!dividers_.relabel()) return false;
    announce(ListChange{ListChange::Kind::contentsChanged});
    return true;
  }

  // Transient rows go first: what is left is the channel's list at the synced revision.
  for (const auto& row : transient_) {
    const auto it = std::find(llist.begin(), llist.end(), row);
    if (it == llist.end()) continue;
    const size_t index = static_cast<size_t>(it - llist.begin());
    llist.erase(it);
    dividers_.removed(llist, index);
    tellListeners(ListChange{ListChange::Kind::removed, index});
  }
  transient_.clear();
  for (const auto& [index, message] : *insertions) {
    if (index > llist.size()) {
      copyFrom(channel);  // cannot happen while the journal holds; stay correct anyway
      return true;
    }
    llist.insert(llist.begin() + static_cast<std::ptrdiff_t>(index), message);
    dividers_.inserted(llist, index);
    tellListeners(ListChange{ListChange::Kind::inserted, index});
  }
  syncedRevision_ = channel.listRevision();
  if (llist.size() != target.size()) {
    copyFrom(channel);
    return true;
  }
  runCallback();
  return true;
}
