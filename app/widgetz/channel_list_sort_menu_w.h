// The "Sort By" menu button of the channel list page's app bar: a sort icon that opens, 8 below
// itself, a menu of the ten orders under a bold, disabled "Sort By" header, the current order
// checked. Choosing an entry calls `onSelected`; the menu stores nothing itself.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <functional>

#include "app/bloc/sort_option.h"

class ChannelListSortMenuW final : public QToolButton {
  Q_OBJECT

 public:
  static constexpr int kMenuOffset = 8;
  static constexpr int kEntryHeight = 48;
  static constexpr int kCheckSize = 16;
  static constexpr int kCheckGap = 8;

  ChannelListSortMenuW(SortOption currentOption, std::function<void(SortOption)> onSelected,
                       QWidget* parent = nullptr);
  ~ChannelListSortMenuW() override;

  SortOption currentOption() const { return currentOption_; }
  void setCurrentOption(SortOption option) { currentOption_ = option; }
  // Opens the menu below the button (not blocking); the open menu, or null.
  void openMenu();
  QMenu* menu() const { return menu_; }
  // A fresh menu for the current option (what `openMenu` shows).
  QMenu* buildMenu(QWidget* parent);

 private:
  SortOption currentOption_;
  std::function<void(SortOption)> onSelected_;
  QPointer<QMenu> menu_;
};
