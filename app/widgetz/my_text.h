// Text styles by role, from the theme in force, and the kit's plain-text label.
#pragma once

#include <QtCore/QString>

#include "app/theme/theme.h"

class QLabel;
class QWidget;

class MyText {
 public:
  static TextStyle display1(const QWidget* page);      // headline medium
  static TextStyle displayLarge(const QWidget* page);  // plain, 24
  static TextStyle title(const QWidget* page);         // title large
  static TextStyle subtitle(const QWidget* page);      // title small
  static TextStyle body2(const QWidget* page);         // body large
  static TextStyle body3(const QWidget* page);         // title medium

  // A label that shows `text` as plain text (never rich text) in `style`.
  static QLabel* label(const QString& text, const TextStyle& style, QWidget* parent = nullptr);
  static void applyStyle(QLabel* label, const TextStyle& style);
};
