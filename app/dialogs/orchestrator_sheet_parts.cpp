/*
 * Builds a switch with its caption as one row, and sends a failed save to both the log and an
 * alert.
 */
#include "app/dialogs/orchestrator_sheet_parts.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include "app/dialogs/form_cards.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/my_text.h"
#include "core/utilz/qlog.h"

OrchSwitchRow orchSwitchRow(const QString& label, bool on, std::function<void(bool)> onToggle) {
  OrchSwitchRow out{};
  out.row = new QWidget;
  auto* h = new QHBoxLayout(out.row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(12);
  out.toggle = new FormSwitch;
  // The state is set before the signal is connected, so the initial value does not trigger
  // `onToggle`.
  out.toggle->setChecked(on);
  // With the switch as context object, the connection and its callback end when the switch is
  // destroyed.
  QObject::connect(out.toggle, &QAbstractButton::toggled, out.toggle, std::move(onToggle));
  h->addWidget(out.toggle, 0, Qt::AlignVCenter);
  const ColorScheme& cs = ThemeFactory::current().scheme;
  out.label = MyText::label(label, TextStyle{cs.onSurface, 14});
  out.label->setWordWrap(true);
  h->addWidget(out.label, 1);
  return out;
}

void orchSheetSaveError(const std::string& logPrefix, const QString& alertPrefix,
                        const std::string& error) {
  Qlog::log().error(logPrefix + error);
  GlobalUIAlert::showError(alertPrefix + QString::fromStdString(error));
}
