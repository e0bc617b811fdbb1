#include "app/dialogs/relay_pool_details_popup.h"

#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "app/widgetz/kit_button.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/std_widgetz.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/relay_pool_data.h"

QWidget* relayStandInCard(const QString& title, const QStringList& lines,
                          std::function<void()> onClose) {
  auto* card = new QWidget;
  card->setObjectName(QStringLiteral("RelayStandInCard"));
  card->setMaximumWidth(StyledSheetContainer::kMaxWidth);
  auto* v = new QVBoxLayout(card);
  v->setContentsMargins(16, 16, 16, 16);
  v->setSpacing(10);
  TextStyle titleStyle = MyText::title(card);
  titleStyle.weight = 700;
  auto* heading = MyText::label(title, titleStyle);
  heading->setAlignment(Qt::AlignCenter);
  v->addWidget(heading);
  for (const QString& line : lines) {
    auto* label = MyText::label(line, MyText::subtitle(card));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    v->addWidget(label);
  }
  QPointer<QWidget> self(card);
  KitButton* close =
      StdWidgetz::sheetSecondaryButton(card, QIcon(), QStringLiteral("Close"), [self, onClose] {
        if (onClose)
          onClose();
        else if (self)
          ModalHost::dismiss(self);
      });
  close->setObjectName(QStringLiteral("RelayStandInClose"));
  v->addWidget(close, 0, Qt::AlignHCenter);
  return card;
}

void relayStandInFill(QWidget* sheet, const QString& title,
                      const std::shared_ptr<RelayPoolUI>& pool, std::function<void()> onClose) {
  QStringList lines;
  if (pool) lines << QString::fromStdString(pool->relayPoolData->name);
  auto* v = new QVBoxLayout(sheet);
  v->setContentsMargins(0, 0, 0, 0);
  v->addWidget(relayStandInCard(title, lines, std::move(onClose)));
}

QCoro::Task<void> showRelayPoolDetailsPopup(QWidget* context, std::shared_ptr<RelayPoolUI> pool) {
  QStringList lines;
  if (pool) lines << QString::fromStdString(pool->relayPoolData->name);
  ModalOptions options;
  options.layout = [](QWidget* content, const QRect& overlay) {
    const QSize hint = content->sizeHint();
    const int w = std::min(StyledSheetContainer::kMaxWidth, overlay.width() - 32);
    content->setGeometry(
        QRect(QPoint(overlay.center().x() - w / 2, overlay.center().y() - hint.height() / 2),
              QSize(w, hint.height())));
  };
  co_await ModalHost::show(
      context,
      new StyledSheetContainer(relayStandInCard(QStringLiteral("Relay Pool"), lines, nullptr)),
      std::move(options));
}
