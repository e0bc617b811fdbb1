// The colour picker sheet: the 128 colours of the theme in force (light ones only in the light
// mode) in a grid of 16 columns; one cell selected at a time; "Save" answers its colour.
//
//   std::optional<QColor> c = co_await showColorPickerSheet(notifier, page);
#pragma once

#include <QCoro/QCoroTask>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <optional>

#include "app/theme/theme_factory.h"

class AppNotifier;
class QAbstractButton;

class ColorPickerSheetContent final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kColumns = 16;
  static constexpr int kMaxWidth = 400;

  explicit ColorPickerSheetContent(const AppNotifier& notifier, QWidget* parent = nullptr);

  // Relative luminance of the sRGB colour (channels linearised; 0.2126 R + 0.7152 G + 0.0722 B).
  static double relativeLuminance(const QColor& c);
  // Black above a luminance of 0.5, else white.
  static QColor getContrastingColor(const QColor& c);

  const ThemeFactory::Palette& colors() const { return colors_; }
  std::optional<int> selectedIndex() const { return selected_; }
  void select(int index);
  // A new order of the same colours; the selection goes.
  void shuffleColors();
  // Where cell `index` lies, in the grid's coordinates.
  QRect cellRect(int index) const;
  QWidget* grid() const { return grid_; }
  QAbstractButton* saveButton() const { return save_; }
  QAbstractButton* cancelButton() const { return cancel_; }
  QAbstractButton* shuffleButton() const { return shuffle_; }

 private:
  void refresh();

  ThemeFactory::Palette colors_;
  std::optional<int> selected_;
  QWidget* grid_ = nullptr;
  QAbstractButton* save_ = nullptr;
  QAbstractButton* cancel_ = nullptr;
  QAbstractButton* shuffle_ = nullptr;
};

// Shows the sheet over `page`'s window; the saved colour, none when cancelled or dismissed.
QCoro::Task<std::optional<QColor>> showColorPickerSheet(const AppNotifier& notifier, QWidget* page);
