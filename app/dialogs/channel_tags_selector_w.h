// "Chat Space Tags": edits one set of tags (a chat space's, or a bare tag text) with the
// assigned tags, the tags other chat spaces carry, the suggested tags and a custom tag input.
// Tags compare exactly (letter case included). The sheet stores nothing in the background:
// with a chat space, Save writes the joined text into its UI model; the callers store it.
//
// Closing: `onClose` when set, otherwise the sheet's modal or route closes, with the joined
// text after Save and with nothing after Cancel.
#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ChannelStateUI;
class Clock;
class QLineEdit;
class QVBoxLayout;

class ChannelTagsSelectorW final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxTagLength = 32;  // UTF-16 units, as the check counts them
  static const std::vector<QString>& suggestedTags();

  ChannelTagsSelectorW(std::shared_ptr<ChannelStateUI> channel,
                       std::vector<std::shared_ptr<ChannelStateUI>> allChannels,
                       std::optional<QString> initialTags = std::nullopt,
                       std::function<void()> onClose = nullptr, Clock* clock = nullptr,
                       QWidget* parent = nullptr);
  ~ChannelTagsSelectorW() override;

  // Split at ",", each piece trimmed, empty pieces dropped, the first occurrence of each tag kept.
  static std::vector<QString> parseTags(const QString& text);

  const std::vector<QString>& selectedTags() const { return selectedTags_; }
  const std::vector<QString>& createdTags() const { return createdTags_; }
  QLineEdit* customTagInput() const { return customTagInput_; }

  void toggleTag(const QString& tag);
  // The "+" button.
  void addCustomTag();
  void save();
  void cancel();

 private:
  void rebuildSections();
  bool isSelected(const QString& tag) const;
  void close(std::optional<QString> result);

  std::shared_ptr<ChannelStateUI> channel_;
  std::function<void()> onClose_;
  Clock* clock_;
  std::vector<QString> selectedTags_;
  std::vector<QString> createdTags_;
  QLineEdit* customTagInput_ = nullptr;
  QWidget* sections_ = nullptr;
  QVBoxLayout* sectionsColumn_ = nullptr;
};
