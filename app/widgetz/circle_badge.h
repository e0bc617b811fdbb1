// A filled circle with a bold, centred text (unread counts).
#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

class CircleBadge final : public QWidget {
 public:
  CircleBadge(const QString& text, QColor fill, QColor textColor, int diameter, int fontSize,
              QWidget* parent = nullptr);
  QString text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QString text_;
  QColor fill_, textColor_;
  int fontSize_;
};
