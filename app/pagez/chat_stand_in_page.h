// A plain page around one chat column, until the chat pages come: it makes the column's own
// message notifier and controller, takes the channel's messages (as row insertions when it can),
// and leaves through `goBack` after the chat space was deleted from it.
#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>

class ChannelStateUI;
class ChatWidget;
class Clock;
class DynamicMessagesNotify;
struct ChatWidgetController;

class ChatStandInPage final : public QWidget {
  Q_OBJECT

 public:
  ChatStandInPage(std::shared_ptr<ChannelStateUI> channel, std::function<void()> goBack,
                  QWidget* parent = nullptr, Clock* clock = nullptr);
  ~ChatStandInPage() override;

  ChatWidget* column() const { return column_; }
  const std::shared_ptr<ChatWidgetController>& controller() const { return controller_; }
  // Takes what changed in the channel's messages since the last call.
  void syncMessages();
  // Asks for one page of older messages; none: nothing older is fetched.
  void setLoadOlder(std::function<void()> loadOlder) { loadOlder_ = std::move(loadOlder); }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  std::shared_ptr<ChannelStateUI> channel_;
  std::shared_ptr<DynamicMessagesNotify> notify_;
  std::shared_ptr<ChatWidgetController> controller_;
  std::function<void()> loadOlder_;
  ChatWidget* column_;
};
