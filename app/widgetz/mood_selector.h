// The mood selector: twelve moods (a fixed emoji and the chat space's label for it) in a grid of
// 3 rows of 4; picking one appends the label and the emoji to the chat column's composer.
// `ChatColumnOverlayMood` is the bottom sheet of the column's overlay slot around
// `MoodSelectorWidget`; `MoodLabelStrings` pairs the labels with the emojis.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>
#include <array>
#include <functional>
#include <utility>
#include <vector>

class ChatWidget;

class MoodLabelStrings {
 public:
  static constexpr int kCount = 12;
  using Mood = std::pair<QString, QString>;  // label, emoji

  // The fixed emojis, in table order.
  static const std::array<QString, kCount>& emojis();
  // std::invalid_argument("labels must have exactly 12 elements") for any other count.
  static MoodLabelStrings fromStringList(const QStringList& labels);

  QStringList alllabels() const { return labels_; }
  // std::out_of_range("Index out of range for mood labels") outside 0 to 11.
  Mood getMoodLabel(int index) const;
  std::vector<Mood> getAllMoodLabels() const;

 private:
  explicit MoodLabelStrings(QStringList labels) : labels_(std::move(labels)) {}
  QStringList labels_;
};

class MoodSelectorWidget final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kColumns = 4;

  MoodSelectorWidget(const MoodLabelStrings& labels,
                     std::function<void(QString label, QString emoji)> onMoodPicked,
                     std::function<void()> onClose, QWidget* parent = nullptr);

  const QString& titleText() const { return titleText_; }
  const std::vector<MoodLabelStrings::Mood>& moods() const { return moods_; }
  // The cell of mood `index` (row-major, 4 to a row).
  QWidget* cell(int index) const { return cells_.at(static_cast<size_t>(index)); }
  void onMoodSelected(int index);

 private:
  QString titleText_;
  std::vector<MoodLabelStrings::Mood> moods_;
  std::vector<QWidget*> cells_;
  std::function<void(QString, QString)> onMoodPicked_;
  std::function<void()> onClose_;
};

// The sheet: at most 400 wide and 60 % of (available height - 20) high, a drag handle on top.
class ChatColumnOverlayMood final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 400;

  ChatColumnOverlayMood(const QStringList& labels,
                        std::function<void(QString label, QString emoji)> onMoodPicked,
                        std::function<void()> onClose, int availableHeight,
                        QWidget* parent = nullptr);

  MoodSelectorWidget* selector() const { return selector_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  int maxHeight_;
  MoodSelectorWidget* selector_ = nullptr;
};

// The chat column's `moodSelector` content: the chat space's labels; a picked mood goes to the
// end of the composer's text, the caret after it, the focus away from the composer.
QWidget* buildChatColumnMoodSheet(ChatWidget* column);
