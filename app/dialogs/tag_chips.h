// Tag chips and the wrapping row that holds them, shared by the tags sheet, the settings form and
// the chat profile form; and the one way these sheets close.
#pragma once

#include <QtCore/QVariant>
#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>
#include <optional>
#include <vector>

class QLabel;

// Lays its items out left to right and wraps them into further rows.
class TagFlowLayout final : public QLayout {
 public:
  TagFlowLayout(int hSpacing, int vSpacing, QWidget* parent = nullptr);
  ~TagFlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  int arrange(const QRect& rect, bool apply) const;

  std::vector<QLayoutItem*> items_;
  int hSpacing_, vSpacing_;
};

// A rounded chip with a tag's text (plain text). Checkable chips show a check mark while
// selected; the tag is the "tag" property.
class TagChip final : public QPushButton {
  Q_OBJECT

 public:
  TagChip(const QString& tag, bool checkable, bool selected, QWidget* parent = nullptr);
  QString tag() const { return property("tag").toString(); }
};

// A box of chips, one per tag in order, or `emptyText` in grey when there are none.
QWidget* tagChipsRow(const std::vector<QString>& tags, const QString& emptyText,
                     QWidget* parent = nullptr);

// Closes the sheet or page that holds `inside`: the modal around it with `value` (none:
// dismissed), else the route of its navigator.
void closeSheetOrRoute(QWidget* inside, std::optional<QVariant> value);

// A chat space's tag text read the way every list reads it: split at ",", each piece trimmed,
// empty pieces dropped; duplicates kept.
std::vector<QString> splitTagText(const QString& text);
