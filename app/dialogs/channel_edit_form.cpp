/*
 * Builds the settings form of a chat space from its channel state, a config and optional initial
 * values, and hands the edits back as a map. The constructor lays out the fixed cards once, then
 * has the text inputs built into a column of their own. Those inputs are known only by position,
 * so building, filling and reading them must follow the same order and the same conditions. A
 * palette or style change queues a rebuild of the inputs alone, which carries over what was typed.
 * Tags differ from the other edits: the tags sheet writes them straight into the shared channel
 * state.
 */
#include "app/dialogs/channel_edit_form.h"

#include <QtCore/QEvent>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <tuple>

#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/channel_tags_selector_w.h"
#include "app/dialogs/form_cards.h"
#include "app/dialogs/tag_chips.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/relay_pool_details_dropdown.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/detached.h"
#include "core/bloc/channel_state_ui.h"
#include "core/utilz/qlog.h"

namespace {

constexpr int kEditFormTextSize = 16;

// Packs the colours into a tuple that compares with ==, so refreshForTheme can tell a real scheme
// change from a repeated event. A colour missing here would not cause a rebuild when it alone
// changes.
auto editFormSchemeKey(const ColorScheme& c) {
  return std::make_tuple(c.primary.rgba(), c.onPrimary.rgba(), c.secondary.rgba(), c.error.rgba(),
                         c.surface.rgba(), c.onSurface.rgba(), c.onSurfaceVariant.rgba(),
                         c.surfaceContainerLow.rgba(), c.surfaceContainerHigh.rgba(),
                         c.outline.rgba(), c.background.rgba(), c.onBackground.rgba());
}

// The presence of the key decides, not its content: with "alias" set to an empty text and a stored
// alias "Team", the result is empty, so a cleared field stays cleared. The fallback counts only
// when the key is absent.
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

// The share card is left out here even for an administrator, because the constructor tests
// showShare before it looks at the channel's own isAdmin.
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
  // An initial value wins whenever its key is present, even when it is false. The body must read
  // channel_, since the parameter has already been moved from.
  pushNotificationsEnabled =
      initialValues_.contains(QStringLiteral("pushNotificationsEnabled"))
          ? initialValues_.value(QStringLiteral("pushNotificationsEnabled")).toBool()
          : channel_->notifyEnabled;
  // The switch shows what is stored, so that what it saves is what the person sees.
  othersCanShare =
      initialValues_.value(QStringLiteral("othersCanShare"), channel_->shareEnabled).toBool();
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("channel-edit-scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(16);
  if (!hasNameInput()) {
    // Plain text: the name comes from other members. The stored name, not the alias.
    auto* header = new QWidget(content);
    auto* lines = new QVBoxLayout(header);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    lines->addWidget(formText(QStringLiteral("Chat Space Name"), header, 12, false, true));
    nameHeader_ = formText(QString::fromStdString(channel_->channelName), header, 24, true, false);
    nameHeader_->setObjectName(QStringLiteral("channel-name-header"));
    lines->addWidget(nameHeader_);
    auto* divider = new QFrame(header);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    lines->addWidget(divider);
    column->addWidget(header);
  }
  // An empty layout that holds the place of the text inputs between the header and the cards.
  // Inputs rebuilt later go into it and so keep their position; added to the outer column they
  // would land below the cards.
  inputsColumn_ = new QVBoxLayout();
  inputsColumn_->setSpacing(16);
  column->addLayout(inputsColumn_);
  if (channel_->notifyAllowed) {
    // No push service on the desktop: the choice is shown, not offered.
    auto* card = new FormCard(content);
    FormSwitchRow push = makeFormSwitchRow(QStringLiteral("Push Notifications"),
                                           QStringLiteral("Not available on desktop"),
                                           pushNotificationsEnabled, false, card);
    // The stored choice still travels through getFormValues unchanged, because that reads the
    // field and not this switch.
    push.toggle->setEnabled(false);
    for (QLabel* l : {push.title, push.subtitle}) {
      QPalette pal = l->palette();
      QColor c = pal.color(QPalette::WindowText);
      // The labels are not disabled with the switch, so their text is faded by hand to 38%
      // opacity.
      c.setAlphaF(0.38);
      pal.setColor(QPalette::WindowText, c);
      l->setPalette(pal);
    }
    pushSwitch_ = push.toggle;
    card->column()->addWidget(push.row);
    column->addWidget(card);
  }
  if (config_.showRelayPool && channel_->relayPoolUI)
    column->addWidget(new RelayPoolDetailsDropdown(channel_->relayPoolUI,
                                                   QStringLiteral("Relay Pool"), nullptr, content));
  // The administrator decides whether others may share, so their switch stays when it is off; a
  // member's shows only while the chat space may be shared (a member cannot grant what is withheld).
  if (config_.showShare && (channel_->isAdmin || channel_->shareEnabled)) {
    auto* card = new FormCard(content);
    FormSwitchRow share = makeFormSwitchRow(QStringLiteral("Share"),
                                            QStringLiteral("Allow others to share this chat space"),
                                            othersCanShare, true, card);
    shareSwitch_ = share.toggle;
    // getFormValues reads othersCanShare rather than the switch, so the value is also right when
    // this card is not built: it then keeps its initial value.
    connect(shareSwitch_, &FormSwitch::toggled, this, [this](bool on) { othersCanShare = on; });
    card->column()->addWidget(share.row);
    column->addWidget(card);
  }
  if (config_.showTags) {
    auto* card = new FormCard(content);
    // Must be set before rebuildTagsChips runs, which does nothing without a card.
    tagsCard_ = card;
    card->setProperty("tagsCard", true);
    addFormTagsHeader(card, [this] { openTagsDialog(); });
    rebuildTagsChips();
    column->addWidget(card);
  }
  column->addStretch(1);
  scroll->setWidget(content);
  outer->addWidget(scroll);
  // Comes last because it fills inputsColumn_; this first run also loads the initial texts.
  setupFormInputs();
}

void ChannelEditForm::rebuildTagsChips() {
  auto* card = static_cast<FormCard*>(tagsCard_);
  if (!card) return;
  if (tagsChips_) {
    // deleteLater removes the old row only once control is back in the event loop; hiding it now
    // keeps two rows from showing together.
    tagsChips_->hide();
    tagsChips_->deleteLater();
  }
  const QString text = channel_->tags ? QString::fromStdString(*channel_->tags) : QString();
  tagsChips_ = tagChipsRow(splitTagText(text), QStringLiteral("No tags added"), card);
  card->column()->addWidget(tagsChips_);
}

// A set onOpenTags_ replaces the sheet entirely, and updating the tags is then up to that
// callback.
void ChannelEditForm::openTagsDialog() {
  if (onOpenTags_) {
    onOpenTags_();
    return;
  }
  auto* sheet =
      new ChannelTagsSelectorW(channel_, AppState::instance().connectionState.channelStates());
  // The form and the sheet are passed as arguments, not captured: a coroutine keeps its parameters
  // in its frame, while captures would die with the temporary lambda. The QPointer turns null if
  // the form is destroyed while the sheet is open.
  startDetached(
      [](QPointer<ChannelEditForm> self, QWidget* sheet) -> QCoro::Task<void> {
        const std::optional<QVariant> answer = co_await StyledSheetContainer::show(self, sheet);
        // No answer leaves the tags as they were, unlike an empty answer, which clears them.
        if (!self || !answer) co_return;
        const QString text = answer->toString();
        // An empty text means no tags; the store sees it only when the settings are saved.
        self->channel_->tags =
            text.isEmpty() ? std::nullopt : std::optional<std::string>(text.toStdString());
        self->rebuildTagsChips();
      }(this, sheet),
      [](const std::string& e) { Qlog::log().error("[CHANNELEDIT] tags sheet: " + e); });
}

// Runs while the input widgets still exist, as QWidget deletes its children only after this body.
ChannelEditForm::~ChannelEditForm() { formManager_.dispose(); }

bool ChannelEditForm::hasNotificationAliasInput() const { return channel_->notifyAllowed; }

// Used for the first build and for each theme rebuild. The typed texts and the old widgets must
// both be collected before the manager is disposed and replaced, since the new one knows neither.
void ChannelEditForm::setupFormInputs() {
  // What the user typed, by position, from the inputs about to be replaced.
  std::vector<QString> noted;
  for (int i = 0; i < static_cast<int>(formManager_.factories.size()); ++i)
    noted.push_back(formManager_.getValue(i));
  // builtFor_ is set only at the end of this method, so it is empty during the first run alone.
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
  // The order of these pushes defines the positions: with all inputs, name is 0, alias 1 and
  // notification alias 2; without the name input, alias is 0 and notification alias 1.
  if (hasNameInput())
    formManager_.factories.push_back(
        InputTextFactory::length(QStringLiteral("Chat Space Name"), 3, 128, style, required));
  formManager_.factories.push_back(
      InputTextFactory::length(QStringLiteral("Chat Space Alias"), 3, 128, style, optional));
  if (hasNotificationAliasInput())
    formManager_.factories.push_back(
        InputTextFactory::length(QStringLiteral("Notification Alias"), 3, 64, style, optional));
  for (QWidget* w : formManager_.widgets()) inputsColumn_->addWidget(w);

  // Only the first build reads the initial and stored values. A rebuild puts back the noted texts,
  // so unsaved typing survives a theme change, including a field the user emptied.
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

// The keys match those accepted as initial values, so a result can seed a new form, except for
// tags, which are always taken from the channel. A name or notification alias without an input is
// left out of the map, whereas missing tags appear as an invalid QVariant.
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

// Inputs that are not an InputTextBase are skipped, so an index in this list need not equal an
// input's position.
QStringList ChannelEditForm::inputLabels() const {
  QStringList labels;
  for (InputTextAbstract* input : formManager_.inputs())
    if (auto* base = dynamic_cast<InputTextBase*>(input)) labels << base->label();
  return labels;
}

// Does nothing when the colours equal those of the last build, which spares the inputs from being
// replaced for events that change nothing here.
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
  // One theme switch can deliver both a palette and a style event; the flag folds them into a
  // single refresh.
  refreshQueued_ = true;
  // With the form as context object, Qt drops the queued call if the form is destroyed first.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the refresh, so that a change arriving during it can queue another.
        refreshQueued_ = false;
        refreshForTheme();
      },
      Qt::QueuedConnection);
}
