/*
 * Builds the settings sheet of one chat space as a title, a ChannelEditForm and an action row, and
 * runs its save. The form holds what the user typed; a save validates it, reads its values as one
 * map, then stores the settings and after them the tags. `isSaving_` blocks a second save and
 * selects the busy look, and setSaving is what changes it. Since a save waits on other work, the
 * code after each wait checks that the sheet still exists before touching it.
 */
#include "app/dialogs/channel_edit_w.h"

#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "app/bloc/app_actions_ui.h"
#include "app/dialogs/channel_edit_form.h"
#include "app/dialogs/form_cards.h"
#include "app/dialogs/tag_chips.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/std_widgetz.h"
#include "core/async/detached.h"
#include "core/async/task_scope.h"
#include "core/bloc/channel_state_ui.h"
#include "core/utilz/qlog.h"
#include "core/utilz/user_text.h"

namespace {

// A missing key and a null value both give none, so a caller can tell "the form has no such input"
// from a text the user entered.
std::optional<std::string> cewText(const QVariantMap& values, const char* key) {
  const QString k = QString::fromUtf8(key);
  if (!values.contains(k) || values.value(k).isNull()) return std::nullopt;
  return values.value(k).toString().toStdString();
}

}  // namespace

ChannelEditW::ChannelEditW(std::shared_ptr<ChannelStateUI> channel, std::function<void()> onClose,
                           std::function<void(QVariantMap)> onOpenTags, QVariantMap initialValues,
                           QWidget* parent)
    : QWidget(parent), channel_(std::move(channel)), onClose_(std::move(onClose)) {
  setObjectName(QStringLiteral("ChannelEditW"));
  setMaximumWidth(400);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 16, 0, 12);
  column->setSpacing(8);
  auto* title = formText(QStringLiteral("Chat Space Settings"), this, 18, true, false);
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  form_ = new ChannelEditForm(channel_, ChannelEditFormConfig::editSheet(*channel_),
                              std::move(initialValues), this);
  if (onOpenTags) {
    // The host swaps this sheet for the tags sheet and back, handing the kept values in again.
    QPointer<ChannelEditW> self(this);
    // The values are read when the button is pressed, so the host gets the latest input. If the
    // sheet or its form is gone by then, the host gets an empty map.
    form_->setOnOpenTags([self, onOpenTags] {
      onOpenTags(self && self->form_ ? self->form_->getFormValues() : QVariantMap());
    });
  }
  column->addWidget(form_, 1);
  // Comes after the form is in the column: setSaving appends the action row below it and sets the
  // form's look.
  setSaving(false);
}

// Builds a new action row for the new state instead of changing the old one. The constructor's
// call makes the first row.
void ChannelEditW::setSaving(bool on) {
  isSaving_ = on;
  if (actions_) {
    actions_->hide();
    // Deleted from the event loop, because a tap on Save in this very row leads here and its click
    // is still being handled.
    actions_->deleteLater();
  }
  QPointer<ChannelEditW> self(this);
  actions_ = StdWidgetz::sheetActionButtons(
      this, on,
      [self] {
        if (self) self->cancel();
      },
      [self] {
        if (self)
          startDetached(self->buttonPressedSave(),
                        [](const std::string& e) { Qlog::log().error("[CHANNELEDIT] " + e); });
      },
      kitIcon(KitIcon::check, ThemeFactory::current().scheme.onPrimary), QStringLiteral("Save"));
  actions_->setObjectName(QStringLiteral("channel-edit-actions"));
  static_cast<QVBoxLayout*>(layout())->addWidget(actions_);
  // Half opacity and no input while saving.
  if (form_) setFormBusyLook(form_, on);
}

QCoro::Task<void> ChannelEditW::buttonPressedSave() {
  // A second tap during a save ends here, before anything is validated or stored again.
  if (!form_ || isSaving_) co_return;
  if (!form_->validate()) co_return;
  QPointer<ChannelEditW> self(this);
  // Held by the coroutine itself, so the chat space outlives the sheet if that is deleted while
  // the save waits.
  const auto channel = channel_;
  setSaving(true);
  try {
    const QVariantMap values = form_->getFormValues();
    // Without a name input the form gives no "channelName", and the current name is passed on
    // unchanged.
    const std::string name = cewText(values, "channelName").value_or(channel->channelName);
    const std::optional<std::string> alias = cewText(values, "alias");
    const std::optional<std::string> notifyAlias = cewText(values, "notificationAlias");
    const bool push = values.value(QStringLiteral("pushNotificationsEnabled")).toBool();
    Qlog::log().trace("[CHANNELEDIT] newChannelName: " + UserText(name) +
                      "  newAlias: " + userTextLogForm(alias) +
                      "  notificationAlias: " + userTextLogForm(notifyAlias) +
                      "  pushNotificationsEnabled: " + (push ? "true" : "false"));
    // The share switch exists only while sharing is allowed; without it nothing changes.
    const std::optional<bool> share =
        form_->hasShareSwitch()
            ? std::optional<bool>(values.value(QStringLiteral("othersCanShare")).toBool())
            : std::nullopt;
    // Settings go first: if this throws, the tags are not stored and neither the success alert nor
    // the close is reached.
    co_await AppActionsUI::updateChannelSettings(channel, alias, name, notifyAlias, push, share);
    co_await AppActionsUI::saveChannelTags(channel, cewText(values, "tags").value_or(""));
    GlobalUIAlert::showSuccess(QStringLiteral("Channel updated successfully"));
    if (self) self->close();
  } catch (const TaskScopeClosed&) {
    // The application is going away: nothing to show.
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[CHANNELEDIT] Error saving channel: ") + e.what());
    GlobalUIAlert::showError(QStringLiteral("Error saving channel"));
  }
  // Reached after success and failure alike. A sheet that still exists gets its input and buttons
  // back, so a failed save can be tried again with the typed values.
  if (self) self->setSaving(false);
}

void ChannelEditW::cancel() { close(); }

// A host's callback replaces the default closing completely; the sheet then stays until the host
// removes it.
void ChannelEditW::close() {
  if (onClose_) {
    onClose_();
    return;
  }
  closeSheetOrRoute(this, std::nullopt);
}
