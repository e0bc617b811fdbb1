/*
 * Fills a page with one ChatWidget. The notifier and controller are loaded from the channel before
 * the widget is built on them; syncMessages repeats both copies and then refreshes it, so the
 * widget redraws from current data.
 */
#include "app/pagez/chat_stand_in_page.h"

#include "app/bloc/chat_column_state.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/chat_widget.h"

ChatStandInPage::ChatStandInPage(std::shared_ptr<ChannelStateUI> channel,
                                 std::function<void()> goBack, QWidget* parent, Clock* clock)
    : QWidget(parent),
      channel_(std::move(channel)),
      notify_(std::make_shared<DynamicMessagesNotify>(clock ? *clock
                                                            : AnimationController::defaultClock())),
      controller_(std::make_shared<ChatWidgetController>()) {
  setObjectName(QStringLiteral("ChatStandInPage"));
  notify_->syncFrom(*channel_);
  controller_->hasMore = channel_->hasMoreMessages;
  column_ = new ChatWidget(
      channel_, notify_, controller_,
      [this] {
        // Read at call time, so setLoadOlder may come after construction; while it is empty the
        // request does nothing.
        if (loadOlder_) loadOlder_();
      },
      this, clock);
  column_->setLeaveAction(std::move(goBack));
}

ChatStandInPage::~ChatStandInPage() = default;

void ChatStandInPage::syncMessages() {
  notify_->syncFrom(*channel_);
  controller_->hasMore = channel_->hasMoreMessages;
  column_->refresh();
}

void ChatStandInPage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  column_->setGeometry(rect());
}
