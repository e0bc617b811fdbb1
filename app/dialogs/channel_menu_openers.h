// Where the channel menu and the chat-space list column open the chat-space views, one hook per
// view: as modal sheets and dialogs over a page (the menu's default actions) or as contents of a
// column's overlay slot, closing with the slot's close.
//
// The application keeps the defaults; tests replace single hooks of `current()` to see which
// view opens, and put the defaults back with `resetForTests()`.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ChannelStateUI;
class QWidget;
class RelayPoolUI;

// The details view's display flags.
struct ChannelDetailsFlags {
  bool somebodyFirst = false;
  bool somebodyExpanded = true;
  bool detailsExpanded = false;
};

struct ChannelMenuOpeners {
  using Channel = std::shared_ptr<ChannelStateUI>;
  using Close = std::function<void()>;

  // --- Modal, over the window of `context`. The menu starts them and does not wait. ---
  std::function<void(QWidget*, Channel)> details, settings, share, messages, rotateRelay;
  // The tags sheet; completes with the saved tag text, none after Cancel or a dismissal.
  std::function<QCoro::Task<std::optional<QString>>(QWidget* context, Channel,
                                                    std::vector<Channel> allChannels)>
      tags;
  // The relay pool's details; a chat space without a pool gives none (the no-pool note).
  std::function<QCoro::Task<void>(QWidget* context, std::shared_ptr<RelayPoolUI>)> relayPool;
  // The delete confirmation; completes when it has closed.
  std::function<QCoro::Task<void>(QWidget* context, Channel)> deleteChannel;

  // --- Contents of a column's overlay slot. ---
  std::function<QWidget*(Channel, ChannelDetailsFlags, Close)> detailsContent;
  std::function<QWidget*(Channel, Close)> shareContent, messagesContent, rotateRelayContent;
  std::function<QWidget*(Channel, Close onCancel, Close onDeleted)> deleteConfirmContent;
  std::function<QWidget*(std::shared_ptr<RelayPoolUI>, Close)> relayPoolContent;

  static ChannelMenuOpeners& current();
  static void resetForTests();
};
