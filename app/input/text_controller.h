// The text of one field, owned by the input's state; the field's editor follows it both ways.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

class TextController final : public QObject {
  Q_OBJECT

 public:
  explicit TextController(QObject* parent = nullptr) : QObject(parent) {}
  QString text() const { return text_; }
  void setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    emit textChanged(text_);
  }

 signals:
  void textChanged(const QString& text);

 private:
  QString text_;
};
