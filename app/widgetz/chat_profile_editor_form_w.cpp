#include "app/widgetz/chat_profile_editor_form_w.h"

#include <QtCore/QPointer>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/channel_tags_selector_w.h"
#include "app/dialogs/form_cards.h"
#include "app/dialogs/tag_chips.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/data/records/zaq_data.h"
#include "core/utilz/qlog.h"

namespace {

const char* const kCpfImageModes[] = {"compatibleJpgOnly", "hybridOriginalPlusJpg", "originalOnly"};
const char* const kCpfResizeOptions[] = {"original", "fit2048", "fit1280", "fit1024", "fit720"};

QString cpfKdfLabel(int64_t kdf) {
  switch (kdf) {
    case 2:
      return QStringLiteral("HKDF-SHA-384");
    case 3:
      return QStringLiteral("HKDF-SHA-512 (stronger)");
    case 4:
      return QStringLiteral("HKDF-Blake2b-512 (modern)");
    default:
      return QStringLiteral("HKDF-SHA-256 (default)");
  }
}

// A drop-down over `values` labelled by `label`; a current value outside them shows as an
// extra first item, so the stored value is what the box shows until the user picks another.
QComboBox* cpfDropdown(const std::vector<int64_t>& values, int64_t current,
                       const std::function<QString(int64_t)>& label, QWidget* parent) {
  auto* box = new QComboBox(parent);
  if (std::find(values.begin(), values.end(), current) == values.end())
    box->addItem(label(current), QVariant::fromValue<qlonglong>(current));
  for (int64_t v : values) box->addItem(label(v), QVariant::fromValue<qlonglong>(v));
  box->setCurrentIndex(box->findData(QVariant::fromValue<qlonglong>(current)));
  return box;
}

QWidget* cpfLabelled(const QString& label, QWidget* control, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(formText(label, box, 12, false, true));
  column->addWidget(control);
  return box;
}

}  // namespace

ChatProfileEditorFormW::ChatProfileEditorFormW(ChatProfileData profile, bool showIdentity,
                                               bool showNotifications, Clock* clock,
                                               QWidget* parent)
    : QWidget(parent),
      profile_(std::move(profile)),
      showIdentity_(showIdentity),
      showNotifications_(showNotifications),
      clock_(clock ? clock : &Clock::system()) {
  setObjectName(QStringLiteral("ChatProfileEditorFormW"));
  const ChatProfileData& p = profile_;
  for (const std::string& t : p.tagList()) tags.push_back(QString::fromStdString(t));
  combo = p.zaqCombo;
  kdf = p.zaqKdfFunction;
  iterations = p.zaqIterations;
  ratchetFreq = p.zaqRatchetFrequency;
  symRatchet = p.zaqSymmetricRatchetEveryMessage;
  checkpoint = p.zaqCheckpointInterval;
  minPadding = p.zaqMinPaddingBytes;
  blockSize = p.zaqBlockSize;
  execMode = p.zaqExecutionMode;
  shareEnabled = p.shareEnabled;
  modQueue = p.moderationQueue;
  notifyAllowed = p.notifyAllowed;
  notifyEnabled = p.notifyEnabledUser;
  imgMode = static_cast<MediaImageExportMode>(std::clamp<int64_t>(p.imageExportMode, 0, 2));
  stripMeta = p.stripMetadata;
  resizeOption =
      static_cast<MediaImageResizeOption>(std::clamp<int64_t>(p.imageResizeOption, 0, 4));
  ttlDays = p.messageTtlDays;
  autoDelete = p.autoDeleteOnLeave;

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  if (showIdentity_) {
    auto* card = new FormCard(this);
    nameCtrl = new QLineEdit(QString::fromStdString(p.name), card);
    nameCtrl->setObjectName(QStringLiteral("profile-name"));
    nameCtrl->setPlaceholderText(QStringLiteral("e.g. Friends"));
    card->column()->addWidget(cpfLabelled(QStringLiteral("Profile name"), nameCtrl, card));
    addFormTagsHeader(card, [this] { openTagsSheet(); });
    tagsHolder_ = new QWidget(card);
    auto* holderColumn = new QVBoxLayout(tagsHolder_);
    holderColumn->setContentsMargins(0, 0, 0, 0);
    card->column()->addWidget(tagsHolder_);
    rebuildTags();
    FormSwitchRow expand =
        makeFormSwitchRow(QStringLiteral("Expand all sections"), {}, false, false, card);
    expandAll_ = expand.toggle;
    connect(expandAll_, &FormSwitch::toggled, this, [this](bool on) { setAllExpansion(on); });
    card->column()->addWidget(expand.row);
    column->addWidget(card);
  }

  // Channel.
  {
    QWidget* body = section(channel, QStringLiteral("Channel"));
    FormSwitchRow share =
        makeFormSwitchRow(QStringLiteral("Share enabled"),
                          QStringLiteral("Members can share an invite link to this channel."),
                          shareEnabled, false, body);
    connect(share.toggle, &FormSwitch::toggled, this, [this](bool on) { shareEnabled = on; });
    body->layout()->addWidget(share.row);
  }
  // Notifications.
  if (showNotifications_) {
    QWidget* body = section(notifications, QStringLiteral("Notifications"));
    FormSwitchRow allow = makeFormSwitchRow(
        QStringLiteral("Allow notifications"),
        QStringLiteral("Notifications are permitted, user can customize settings."), notifyAllowed,
        false, body);
    FormSwitchRow enable = makeFormSwitchRow(QStringLiteral("Enable notifications"),
                                             QStringLiteral("Receive push notifications."),
                                             notifyEnabled, false, body);
    allowNotify_ = allow.toggle;
    enableNotify_ = enable.toggle;
    enableNotifyRow_ = enable.row;
    enableNotifyRow_->setVisible(notifyAllowed);
    connect(allowNotify_, &FormSwitch::toggled, this, [this](bool on) {
      notifyAllowed = on;
      if (!on) {
        notifyEnabled = false;
        enableNotify_->setChecked(false);
      }
      enableNotifyRow_->setVisible(on);
    });
    connect(enableNotify_, &FormSwitch::toggled, this, [this](bool on) { notifyEnabled = on; });
    body->layout()->addWidget(allow.row);
    body->layout()->addWidget(enable.row);
  }
  // Image & Media.
  {
    QWidget* body = section(image, QStringLiteral("Image & Media"));
    FormSwitchRow strip = makeFormSwitchRow(
        QStringLiteral("Strip photo metadata"),
        QStringLiteral("Remove GPS, camera model and other EXIF data before sending."), stripMeta,
        false, body);
    connect(strip.toggle, &FormSwitch::toggled, this, [this](bool on) { stripMeta = on; });
    body->layout()->addWidget(strip.row);
    auto* modes = cpfDropdown(
        {0, 1, 2}, static_cast<int64_t>(imgMode),
        [](int64_t v) { return QString::fromLatin1(kCpfImageModes[v]); }, body);
    modes->setObjectName(QStringLiteral("image-export-format"));
    connect(modes, &QComboBox::activated, this, [this, modes](int i) {
      imgMode = static_cast<MediaImageExportMode>(modes->itemData(i).toLongLong());
    });
    body->layout()->addWidget(cpfLabelled(QStringLiteral("Image export format"), modes, body));
    auto* resize = cpfDropdown(
        {0, 1, 2, 3, 4}, static_cast<int64_t>(resizeOption),
        [](int64_t v) { return QString::fromLatin1(kCpfResizeOptions[v]); }, body);
    resize->setObjectName(QStringLiteral("image-resize-option"));
    connect(resize, &QComboBox::activated, this, [this, resize](int i) {
      resizeOption = static_cast<MediaImageResizeOption>(resize->itemData(i).toLongLong());
    });
    body->layout()->addWidget(cpfLabelled(QStringLiteral("Image resize option"), resize, body));
  }
  // Encryption.
  {
    QWidget* body = section(encryption, QStringLiteral("Encryption"));
    comboBox_ = cpfDropdown(
        {5, 6, 7, 8, 9}, combo,
        [](int64_t v) { return QString::fromStdString(ZAQData::comboDropdownLabel(v)); }, body);
    comboBox_->setObjectName(QStringLiteral("cipher-combo"));
    connect(comboBox_, &QComboBox::activated, this,
            [this](int i) { combo = comboBox_->itemData(i).toLongLong(); });
    body->layout()->addWidget(cpfLabelled(QStringLiteral("Cipher combo"), comboBox_, body));
    kdfBox_ = cpfDropdown({1, 2, 3, 4}, kdf, cpfKdfLabel, body);
    kdfBox_->setObjectName(QStringLiteral("kdf"));
    connect(kdfBox_, &QComboBox::activated, this,
            [this](int i) { kdf = kdfBox_->itemData(i).toLongLong(); });
    body->layout()->addWidget(
        cpfLabelled(QStringLiteral("Key derivation function (KDF)"), kdfBox_, body));

    auto* advancedToggle = new QToolButton(body);
    advancedToggle->setObjectName(QStringLiteral("advanced-toggle"));
    advancedToggle->setText(QStringLiteral("Advanced"));
    advancedToggle->setCheckable(true);
    advancedToggle->setAutoRaise(true);
    advancedToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    advancedToggle->setArrowType(Qt::RightArrow);
    body->layout()->addWidget(advancedToggle);
    advancedBody_ = new QWidget(body);
    advancedBody_->setObjectName(QStringLiteral("advanced-body"));
    auto* adv = new QVBoxLayout(advancedBody_);
    adv->setContentsMargins(8, 0, 0, 0);
    adv->addWidget(labelSlider(kIterations, &iterations, QStringLiteral("KDF iterations: "), {}));
    adv->addWidget(labelSlider(kRatchetFreq, &ratchetFreq, QStringLiteral("Key rotation every "),
                               QStringLiteral(" messages")));
    FormSwitchRow sym = makeFormSwitchRow(QStringLiteral("Symmetric ratchet every message"), {},
                                          symRatchet, false, advancedBody_);
    connect(sym.toggle, &FormSwitch::toggled, this, [this](bool on) { symRatchet = on; });
    auto* info = new QToolButton(sym.row);
    info->setObjectName(QStringLiteral("sym-ratchet-info"));
    info->setToolTip(QStringLiteral("About symmetric ratchet"));
    info->setText(QStringLiteral("i"));
    info->setAutoRaise(true);
    info->setCheckable(true);
    static_cast<QHBoxLayout*>(sym.row->layout())->insertWidget(1, info);
    adv->addWidget(sym.row);
    auto* explanation = formText(
        QStringLiteral("Derives a fresh symmetric key for every message via a one-way chain. "
                       "Maximises forward secrecy \u2014 a single compromised key exposes only one "
                       "message \u2014 at the cost of a small extra derivation step per send."),
        advancedBody_, 12, false, true);
    explanation->setObjectName(QStringLiteral("sym-ratchet-explanation"));
    explanation->hide();
    connect(info, &QToolButton::toggled, explanation, &QWidget::setVisible);
    adv->addWidget(explanation);
    auto* divider = new QFrame(advancedBody_);
    divider->setFrameShape(QFrame::HLine);
    adv->addWidget(divider);
    adv->addWidget(labelSlider(kCheckpoint, &checkpoint, QStringLiteral("Checkpoint every "),
                               QStringLiteral(" messages")));
    adv->addWidget(labelSlider(kMinPadding, &minPadding, QStringLiteral("Min padding: "),
                               QStringLiteral(" bytes")));
    adv->addWidget(labelSlider(kBlockSize, &blockSize, QStringLiteral("Block size: "),
                               QStringLiteral(" bytes")));
    advancedBody_->hide();
    connect(advancedToggle, &QToolButton::toggled, this, [this, advancedToggle](bool on) {
      advancedToggle->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
      advancedBody_->setVisible(on);
    });
    body->layout()->addWidget(advancedBody_);
  }
  // Data Retention.
  {
    QWidget* body =
        section(retention, QStringLiteral("Data Retention"), QStringLiteral("Coming soon"));
    FormSwitchRow del =
        makeFormSwitchRow(QStringLiteral("Auto-delete on leave"),
                          QStringLiteral("Local messages are deleted when you leave the channel."),
                          autoDelete, false, body);
    connect(del.toggle, &FormSwitch::toggled, this, [this](bool on) { autoDelete = on; });
    body->layout()->addWidget(del.row);
  }
  // Relay.
  {
    QWidget* body = section(relay, QStringLiteral("Relay"), QStringLiteral("Coming soon"));
    body->layout()->addWidget(formText(
        QStringLiteral("Custom relay pool assignment per profile will be available in a future "
                       "update."),
        body, 13, false, true));
  }
  column->addStretch(1);
}

ChatProfileEditorFormW::~ChatProfileEditorFormW() = default;

QWidget* ChatProfileEditorFormW::section(Section which, const QString& title,
                                         const QString& subtitle) {
  auto* card = new FormCard(this);
  auto* header = new QToolButton(card);
  header->setObjectName(QStringLiteral("section-header"));
  // "&" stays a letter, not a shortcut mark.
  QString shown = subtitle.isEmpty() ? title : title + QStringLiteral("   ") + subtitle;
  header->setText(shown.replace(QLatin1Char('&'), QStringLiteral("&&")));
  header->setCheckable(true);
  header->setAutoRaise(true);
  header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  header->setArrowType(Qt::RightArrow);
  QFont f = header->font();
  f.setBold(true);
  f.setPixelSize(15);
  header->setFont(f);
  card->column()->addWidget(header);
  auto* body = new QWidget(card);
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 4, 0, 4);
  v->setSpacing(10);
  body->hide();
  card->column()->addWidget(body);
  connect(header, &QToolButton::toggled, body, [header, body](bool on) {
    header->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
    body->setVisible(on);
  });
  body->setProperty("header", QVariant::fromValue<QObject*>(header));
  bodies_[which] = body;
  static_cast<QVBoxLayout*>(layout())->addWidget(card);
  return body;
}

QWidget* ChatProfileEditorFormW::labelSlider(const SliderRange& range, int64_t* field,
                                             QString before, QString after) {
  auto* box = new QWidget(advancedBody_);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  auto* caption = formText(before + QString::number(*field) + after, box, 12, false, true);
  caption->setObjectName(QStringLiteral("slider-caption"));
  column->addWidget(caption);
  auto* slider = new QSlider(Qt::Horizontal, box);
  slider->setObjectName(QString::fromLatin1(range.name));
  slider->setRange(range.min, range.max);
  slider->setSingleStep(range.step);
  slider->setPageStep(range.step);
  slider->setTickInterval(range.step);
  // A stored value outside the range puts the thumb at the near end; the value stays.
  slider->setValue(static_cast<int>(std::clamp<int64_t>(*field, range.min, range.max)));
  connect(slider, &QSlider::valueChanged, this,
          [slider, caption, field, range, before, after](int v) {
            const int snapped =
                range.min +
                static_cast<int>(std::lround(double(v - range.min) / range.step)) * range.step;
            const int value = std::clamp(snapped, range.min, range.max);
            if (value != v) {
              slider->setValue(value);  // comes back here with the snapped position
              return;
            }
            *field = value;
            caption->setText(before + QString::number(value) + after);
          });
  column->addWidget(slider);
  sliders_.push_back({range.name, {slider, caption}});
  return box;
}

QSlider* ChatProfileEditorFormW::slider(const SliderRange& range) const {
  for (const auto& [name, pair] : sliders_)
    if (std::string(name) == range.name) return pair.first;
  return nullptr;
}

QLabel* ChatProfileEditorFormW::sliderCaption(const SliderRange& range) const {
  for (const auto& [name, pair] : sliders_)
    if (std::string(name) == range.name) return pair.second;
  return nullptr;
}

void ChatProfileEditorFormW::setSectionOpen(Section which, bool open) {
  QWidget* body = bodies_[which];
  if (!body) return;  // not shown
  if (auto* header = qobject_cast<QToolButton*>(body->property("header").value<QObject*>()))
    header->setChecked(open);
}

bool ChatProfileEditorFormW::isSectionOpen(Section which) const {
  QWidget* body = bodies_[which];
  return body && !body->isHidden();
}

void ChatProfileEditorFormW::setAllExpansion(bool open) {
  for (int s = 0; s < kSectionCount; ++s) setSectionOpen(static_cast<Section>(s), open);
}

void ChatProfileEditorFormW::setAdvancedOpen(bool open) {
  if (auto* t = findChild<QToolButton*>(QStringLiteral("advanced-toggle"))) t->setChecked(open);
}

bool ChatProfileEditorFormW::isAdvancedOpen() const {
  return advancedBody_ && !advancedBody_->isHidden();
}

void ChatProfileEditorFormW::rebuildTags() {
  if (!tagsHolder_) return;
  if (tagsChips_) {
    tagsChips_->hide();
    tagsChips_->deleteLater();
  }
  tagsChips_ = tagChipsRow(tags, QStringLiteral("No tags added"), tagsHolder_);
  tagsHolder_->layout()->addWidget(tagsChips_);
}

void ChatProfileEditorFormW::setTags(const std::vector<QString>& next) {
  tags = next;
  rebuildTags();
}

void ChatProfileEditorFormW::openTagsSheet() {
  QStringList joined;
  for (const QString& t : tags) joined << t;
  auto* sheet = new ChannelTagsSelectorW(
      nullptr, AppState::instance().connectionState.channelStates(), joined.join(QLatin1Char(',')));
  startDetached(
      [](QPointer<ChatProfileEditorFormW> self, QWidget* sheet) -> QCoro::Task<void> {
        const std::optional<QVariant> answer = co_await StyledSheetContainer::show(self, sheet);
        if (!self || !answer) co_return;
        self->setTags(splitTagText(answer->toString()));
      }(this, sheet),
      [](const std::string& e) { Qlog::log().error("[ChatProfileEditorForm] tags sheet: " + e); });
}

ChatProfileData ChatProfileEditorFormW::buildResult() const {
  ChatProfileData r = profile_;
  const QString typed = nameCtrl ? nameCtrl->text().trimmed() : QString();
  r.name = typed.isEmpty() ? profile_.name : typed.toStdString();
  QStringList joined;
  for (const QString& t : tags) joined << t;
  r.tags = tags.empty() ? std::nullopt : std::optional<std::string>(joined.join(',').toStdString());
  r.isBuiltIn = false;
  r.updatedAt = clock_->nowMs();
  r.zaqCombo = combo;
  r.zaqIterations = iterations;
  r.zaqKdfFunction = kdf;
  r.zaqRatchetFrequency = ratchetFreq;
  r.zaqSymmetricRatchetEveryMessage = symRatchet;
  r.zaqCheckpointInterval = checkpoint;
  r.zaqMinPaddingBytes = minPadding;
  r.zaqBlockSize = blockSize;
  r.zaqExecutionMode = execMode;
  r.shareEnabled = shareEnabled;
  r.moderationQueue = modQueue;
  r.notifyAllowed = notifyAllowed;
  r.notifyEnabledUser = notifyEnabled;
  r.messageTtlDays = ttlDays;
  r.autoDeleteOnLeave = autoDelete;
  r.imageExportMode = static_cast<int64_t>(imgMode);
  r.stripMetadata = stripMeta;
  r.imageResizeOption = static_cast<int64_t>(resizeOption);
  return r;
}
