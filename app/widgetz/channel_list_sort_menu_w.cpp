/*
 * A tool button that builds a new menu at each click, so the check mark and colours match the
 * state at that moment. A chosen entry only reaches the callback; the owner has to call
 * setCurrentOption for the mark to move the next time the menu opens.
 */
#include "app/widgetz/channel_list_sort_menu_w.h"

#include <QtGui/QPainter>
#include <QtWidgets/QMenu>

#include "app/bloc/channel_arrangement.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/kit_icons.h"

namespace {

// Three bars of falling length: the "sort" icon.
QIcon sortMenuIcon(QColor color) {
  return QIcon(kitIconPixmap(color, 24, [color](QPainter& p) {
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QLineF(4, 7, 20, 7));
    p.drawLine(QLineF(4, 12, 15, 12));
    p.drawLine(QLineF(4, 17, 10, 17));
  }));
}

// The check mark, or a transparent space of its width.
QIcon sortMenuCheck(bool checked, QColor color) {
  const int size = ChannelListSortMenuW::kCheckSize;
  if (checked) return kitIcon(KitIcon::check, color, size);
  // An entry without a check still gets an icon of the same size, which keeps the labels aligned.
  QPixmap blank(size, size);
  blank.fill(Qt::transparent);
  return QIcon(blank);
}

}  // namespace

ChannelListSortMenuW::ChannelListSortMenuW(SortOption currentOption,
                                           std::function<void(SortOption)> onSelected,
                                           QWidget* parent)
    : QToolButton(parent), currentOption_(currentOption), onSelected_(std::move(onSelected)) {
  setObjectName(QStringLiteral("ChannelListSortMenuW"));
  setToolTip(QStringLiteral("Sort channels"));
  setAutoRaise(true);
  // A theme may leave the app bar's icon colour unset (invalid), and then the text colour on the
  // surface is used. The colour is read once, at construction.
  setIcon(sortMenuIcon(ThemeFactory::current().appBar.iconColor.isValid()
                           ? ThemeFactory::current().appBar.iconColor
                           : ThemeFactory::current().scheme.onSurface));
  setIconSize(QSize(24, 24));
  connect(this, &QToolButton::clicked, this, &ChannelListSortMenuW::openMenu);
}

ChannelListSortMenuW::~ChannelListSortMenuW() {
  // The guarded pointer is null if the menu has already closed and been deleted.
  if (menu_) menu_->deleteLater();
}

QMenu* ChannelListSortMenuW::buildMenu(QWidget* parent) {
  const ColorScheme& c = ThemeFactory::current().scheme;
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("SortMenu"));
  QAction* header = menu->addAction(QStringLiteral("Sort By"));
  QFont bold = header->font();
  bold.setBold(true);
  header->setFont(bold);
  header->setEnabled(false);
  for (int i = 0; i < kSortOptionCount; ++i) {
    // Relies on the SortOption values running from 0 to kSortOptionCount - 1 without gaps.
    const auto option = static_cast<SortOption>(i);
    const bool checked = option == currentOption_;
    QAction* action =
        menu->addAction(sortMenuCheck(checked, c.primary), ChannelArrangement::sortLabel(option));
    action->setData(i);
    action->setProperty("hasCheck", checked);
    connect(action, &QAction::triggered, this, [this, option] {
      if (onSelected_) onSelected_(option);
    });
  }
  // With the current constants the height is 48 - 8 = 40 px and the left padding 16 + 8 + 12 = 36
  // px.
  menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: %1px; padding-left: %2px; }")
                          .arg(kEntryHeight - 8)
                          .arg(kCheckSize + kCheckGap + 12));
  return menu;
}

void ChannelListSortMenuW::openMenu() {
  if (menu_) menu_->deleteLater();
  menu_ = buildMenu(this);
  // The menu deletes itself on closing, which also resets `menu_`, so menu() gives null again.
  menu_->setAttribute(Qt::WA_DeleteOnClose);
  menu_->popup(mapToGlobal(QPoint(0, height() + kMenuOffset)));
}
