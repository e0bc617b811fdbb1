// The pieces the settings forms are built from: a rounded card, a painted on/off switch and a
// row with a title, an optional subtitle and that switch. Texts are plain text.
#pragma once

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QFrame>
#include <functional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

class FormSwitch final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit FormSwitch(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {44, 26}; }

 protected:
  void paintEvent(QPaintEvent* e) override;
};

class FormCard final : public QFrame {
  Q_OBJECT

 public:
  explicit FormCard(QWidget* parent = nullptr);
  QVBoxLayout* column() const { return column_; }

 private:
  QVBoxLayout* column_;
};

struct FormSwitchRow {
  QWidget* row = nullptr;
  FormSwitch* toggle = nullptr;
  QLabel* title = nullptr;
  QLabel* subtitle = nullptr;  // none without a subtitle
};

FormSwitchRow makeFormSwitchRow(const QString& title, const QString& subtitle, bool on,
                                bool boldTitle = false, QWidget* parent = nullptr);

// The "Tags" title with its edit button (tooltip "Edit tags"), added to `card`.
void addFormTagsHeader(FormCard* card, std::function<void()> onEdit);

// A view drawn at half opacity that takes no input while busy, and back.
void setFormBusyLook(QWidget* view, bool busy);

// A scroll area without frame or background of its own: the sheet's colour shows through.
void makeScrollSeeThrough(QScrollArea* scroll);

QLabel* formText(const QString& text, QWidget* parent, int pixelSize, bool bold, bool muted);
