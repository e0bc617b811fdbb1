#include "app/dialogs/channel_edit_form.h"

#include <QtCore/QEvent>
#include <QtCore/QMetaObject>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <tuple>

#include "app/theme/theme_factory.h"
#include "core/bloc/channel_state_ui.h"

namespace {

constexpr int kEditFormTextSize = 16;

auto editFormSchemeKey(const ColorScheme& c) {
  return std::make_tuple(c.primary.rgba(), c.onPrimary.rgba(), c.secondary.rgba(), c.error.rgba(),
                         c.surface.rgba(), c.onSurface.rgba(), c.onSurfaceVariant.rgba(),
                         c.surfaceContainerLow.rgba(), c.surfaceContainerHigh.rgba(),
                         c.outline.rgba(), c.background.rgba(), c.onBackground.rgba());
}

QString editFormText(const QVariantMap& values, const char* key,
                     const std::optional<std::string>& fallback) {
  if (values.contains(QString::fromUtf8(key)))
    return values.value(QString::fromUtf8(key)).toString();
  return fallback ? QString::fromStdString(*fallback) : QString();
}

}  // namespace

ChannelEditFormConfig ChannelEditFormConfig::editSheet(const ChannelStateUI& channel) {
  ChannelEditFormConfig config;
  config.isAdmin = channel.isAdmin;
  return config;
}

ChannelEditFormConfig ChannelEditFormConfig::inviteConfirmation() {
  ChannelEditFormConfig config;
  config.isAdmin = false;
  config.showRelayPool = true;
  config.showTags = false;
  config.nameReadOnly = true;
  config.showShare = false;
  return config;
}

ChannelEditForm::ChannelEditForm(std::shared_ptr<ChannelStateUI> channel,
                                 ChannelEditFormConfig config, QVariantMap initialValues,
                                 QWidget* parent)
    : QWidget(parent),
      channel_(std::move(channel)),
      config_(config),
      initialValues_(std::move(initialValues)) {
  pushNotificationsEnabled =
      initialValues_.contains(QStringLiteral("pushNotificationsEnabled"))
          ? initialValues_.value(QStringLiteral("pushNotificationsEnabled")).toBool()
          : channel_->notifyEnabled;
  othersCanShare = initialValues_.value(QStringLiteral("othersCanShare"), false).toBool();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  if (!hasNameInput()) {
    // Shown as plain text: the name comes from other members.
    nameHeader_ = new QLabel(QString::fromStdString(channel_->name()), this);
    nameHeader_->setTextFormat(Qt::PlainText);
    QFont f = nameHeader_->font();
    f.setPixelSize(18);
    f.setWeight(QFont::DemiBold);
    nameHeader_->setFont(f);
    column->addWidget(nameHeader_);
  }
  inputsColumn_ = new QVBoxLayout();
  inputsColumn_->setSpacing(12);
  column->addLayout(inputsColumn_);
  setupFormInputs();
}

ChannelEditForm::~ChannelEditForm() { formManager_.dispose(); }

bool ChannelEditForm::hasNotificationAliasInput() const { return channel_->notifyAllowed; }

void ChannelEditForm::setupFormInputs() {
  // What the user typed, by position, from the inputs about to be replaced.
  std::vector<QString> noted;
  for (int i = 0; i < static_cast<int>(formManager_.factories.size()); ++i)
    noted.push_back(formManager_.getValue(i));
  const bool firstBuild = !builtFor_.has_value();
  const QList<QWidget*> old = formManager_.widgets();
  formManager_.dispose();
  for (QWidget* w : old) w->deleteLater();
  formManager_ = InputFormManager();

  const Theme& theme = ThemeFactory::current();
  // No lowest surface-container role in our schemes: the surface colour stands in for it.
  InputTextLen::Options optional;
  optional.fillColor = theme.scheme.surface;
  optional.required = false;
  InputTextLen::Options required = optional;
  required.required = true;
  const TextStyle style(theme.scheme.onSurface, kEditFormTextSize);
  if (hasNameInput())
    formManager_.factories.push_back(
        InputTextFactory::length(QStringLiteral("Chat Space Name"), 3, 128, style, required));
  formManager_.factories.push_back(
      InputTextFactory::length(QStringLiteral("Chat Space Alias"), 3, 128, style, optional));
  if (hasNotificationAliasInput())
    formManager_.factories.push_back(
        InputTextFactory::length(QStringLiteral("Notification Alias"), 3, 64, style, optional));
  for (QWidget* w : formManager_.widgets()) inputsColumn_->addWidget(w);

  if (firstBuild) {
    populateFormData();
  } else {
    for (int i = 0; i < static_cast<int>(noted.size()); ++i) formManager_.setValue(i, noted[i]);
  }
  builtFor_ = theme.scheme;
  ++buildCount_;
}

void ChannelEditForm::populateFormData() {
  int i = 0;
  // The name input edits the chat space's own name, not the alias shown in lists.
  if (hasNameInput())
    formManager_.setValue(i++, editFormText(initialValues_, "channelName", channel_->channelName));
  formManager_.setValue(i++, editFormText(initialValues_, "alias", channel_->alias));
  if (hasNotificationAliasInput())
    formManager_.setValue(i,
                          editFormText(initialValues_, "notificationAlias", channel_->notifyAlias));
}

QVariantMap ChannelEditForm::getFormValues() const {
  QVariantMap values;
  int i = 0;
  if (hasNameInput()) values.insert(QStringLiteral("channelName"), formManager_.getValue(i++));
  values.insert(QStringLiteral("alias"), formManager_.getValue(i++));
  if (hasNotificationAliasInput())
    values.insert(QStringLiteral("notificationAlias"), formManager_.getValue(i));
  values.insert(QStringLiteral("pushNotificationsEnabled"), pushNotificationsEnabled);
  values.insert(QStringLiteral("othersCanShare"), othersCanShare);
  values.insert(QStringLiteral("tags"),
                channel_->tags ? QVariant(QString::fromStdString(*channel_->tags)) : QVariant());
  return values;
}

bool ChannelEditForm::validate() { return formManager_.validateAll(); }

QStringList ChannelEditForm::inputLabels() const {
  QStringList labels;
  for (InputTextAbstract* input : formManager_.inputs())
    if (auto* base = dynamic_cast<InputTextBase*>(input)) labels << base->label();
  return labels;
}

void ChannelEditForm::refreshForTheme() {
  if (builtFor_ &&
      editFormSchemeKey(*builtFor_) == editFormSchemeKey(ThemeFactory::current().scheme))
    return;
  setupFormInputs();
}

void ChannelEditForm::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() != QEvent::PaletteChange && e->type() != QEvent::StyleChange) return;
  // Not inside the event: a theme change walks every widget while it delivers it, so the
  // inputs are replaced once that walk is over.
  if (refreshQueued_) return;
  refreshQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        refreshQueued_ = false;
        refreshForTheme();
      },
      Qt::QueuedConnection);
}
