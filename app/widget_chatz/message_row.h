// The row of one message in a chat column's list (`DynamicMessagesNotify::genWidget`): the
// day divider, the sender header, the body by message kind, the reactions strip, the status
// mark and the details line.
//
// Rules: the sender header shows above the oldest message of a run of one sender (and above
// any message whose older neighbour carries no header, and above the oldest row); own messages
// sit at the end (right), others at the start; an own message still waiting for its send is
// drawn at half opacity with a clock mark, a failed one at full opacity with an error mark.
// A tap on the row (outside its controls) flips the message's details and rebuilds that row
// alone. The reactions strip is drawn 10 px higher than its place and swallows its taps.
// Transient rows (a reaction notice, an alias response) leave the list by themselves after
// 3 s and 8 s on the notifier's clock.
//
// Peer text (message contents, names) is always plain text.
#pragma once

#include <QtWidgets/QWidget>
#include <chrono>
#include <memory>

#include "app/notify/named_row_values.h"
#include "core/bloc/channel_state_ui.h"

class DynamicMessagesNotify;
class QLabel;

class MessageRowW final : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kReactionNoticeLength{3000};
  static constexpr std::chrono::milliseconds kAliasResponseLength{8000};
  static constexpr int kReactionLift = 10;

  MessageRowW(DynamicMessagesNotify& notify, MsgDataUIPtr message, size_t index, size_t length,
              const NamedRowValues& values, QWidget* parent = nullptr);

  const MsgDataUIPtr& message() const { return message_; }
  bool headerShown() const { return header_ != nullptr; }
  bool pending() const { return pending_; }
  bool detailsShown() const { return details_ != nullptr; }

  // Whether the sender header is shown for row `index` of `list` (n = the list's length).
  static bool showsHeader(const MsgDataUIList& list, size_t index, size_t n);
  // The name shown with a reaction notice: the member's alias2, else alias, else uuid; the
  // message's own alias when the member is unknown or no channel was given.
  static std::string reactorName(const MsgDataUI& m, const ChannelStateUI* channel);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  QWidget* buildBody(const NamedRowValues& values);
  void onSenderTapped();

  DynamicMessagesNotify& notify_;
  MsgDataUIPtr message_;
  std::shared_ptr<ChannelStateUI> channel_;
  QWidget* header_ = nullptr;
  QWidget* details_ = nullptr;
  bool pending_ = false;
  bool pressed_ = false;
};
