/*
 * Builds an editable form over a copy of a chat profile and turns the edits back into a profile on
 * request. The constructor copies the stored values into plain fields and lays out one collapsible
 * card per section; switches, drop-downs and sliders then write their field as the user changes
 * them. The name is the exception, being read from its line edit only when buildResult() runs.
 * Opening and closing goes through the section headers' checked state, so the bodies, the chevrons
 * and "Expand all sections" share one path. Two animation controllers drive the fading
 * notification row and the unfolding explanation.
 */
#include "app/widgetz/chat_profile_editor_form_w.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionSlider>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/channel_tags_selector_w.h"
#include "app/dialogs/form_cards.h"
#include "app/dialogs/tag_chips.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/channel_icons.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/relay_card2_w.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/data/records/zaq_data.h"
#include "core/utilz/qlog.h"

namespace {

// The stored number is the index into this table, and the drop-down shows the text, so the order
// must match the numbering of MediaImageExportMode. The same holds for the resize options below
// and MediaImageResizeOption.
const char* const kCpfImageModes[] = {"compatibleJpgOnly", "hybridOriginalPlusJpg", "originalOnly"};
const char* const kCpfResizeOptions[] = {"original", "fit2048", "fit1280", "fit1024", "fit720"};

// Numbers other than 2, 3 and 4 take the last label, so an unlisted stored value still gets a
// readable item in the drop-down.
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
  // With values 5 to 9 and a current value of 12, the box gets six items and label(12) comes
  // first. Since the current value is then sure to be among the items, findData() below finds an
  // index to select. `label` is also called for such an outside value and has to cope with it.
  if (std::find(values.begin(), values.end(), current) == values.end())
    box->addItem(label(current), QVariant::fromValue<qlonglong>(current));
  for (int64_t v : values) box->addItem(label(v), QVariant::fromValue<qlonglong>(v));
  box->setCurrentIndex(box->findData(QVariant::fromValue<qlonglong>(current)));
  return box;
}

// The section icons the shared icon sets lack, and the two faces of the information button.
QPixmap cpfImageIcon(QColor color) {
  return kitIconPixmap(color, 20, [](QPainter& p) {
    p.drawRoundedRect(QRectF(3.5, 4.5, 17, 15), 2, 2);
    p.drawEllipse(QPointF(9, 9.5), 1.6, 1.6);
    QPainterPath hills;
    hills.moveTo(4, 18), hills.lineTo(10, 12.5), hills.lineTo(13.5, 15.5), hills.lineTo(16, 13.5),
        hills.lineTo(20, 17);
    p.drawPath(hills);
  });
}

QPixmap cpfCalendarIcon(QColor color) {
  return kitIconPixmap(color, 20, [](QPainter& p) {
    p.drawRoundedRect(QRectF(3.5, 5, 17, 15.5), 2, 2);
    p.drawLine(QPointF(3.5, 10), QPointF(20.5, 10));
    p.drawLine(QPointF(8, 3), QPointF(8, 7));
    p.drawLine(QPointF(16, 3), QPointF(16, 7));
  });
}

// The filled face marks the explanation as open, the outlined one as closed; setSymInfoIcon()
// picks between them.
QIcon cpfInfoIcon(bool filled, QColor color) {
  return QIcon(kitIconPixmap(color, 20, [filled, color](QPainter& p) {
    if (filled) {
      p.setBrush(color);
      p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
      // Under the Clear mode the pen's colour has no effect on the result; its width and round cap
      // do, since they give the stem its thickness and turn the single point into a visible dot.
      p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
      p.setCompositionMode(QPainter::CompositionMode_Clear);  // the mark cut out of the disc
    } else {
      p.drawEllipse(QPointF(12, 12), 9, 9);
    }
    p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
    p.drawPoint(QPointF(12, 7.5));
  }));
}

// A section's header: icon, bold title, an optional small subtitle and a chevron; checkable,
// checked while the section is open.
class CpfSectionHeader final : public QAbstractButton {
 public:
  // The header holds no reference to the body it opens. section() connects `toggled` to the body's
  // visibility, while the header itself looks after the chevron only.
  CpfSectionHeader(const QPixmap& icon, const QString& title, const QString& subtitle,
                   QWidget* parent)
      : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    const ColorScheme& cs = ThemeFactory::current().scheme;
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 6, 0, 6);
    line->setSpacing(12);
    auto* iconLabel = new QLabel(this);
    iconLabel->setPixmap(icon);
    line->addWidget(iconLabel);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(formText(title, this, 15, true, false));
    if (!subtitle.isEmpty()) {
      subtitle_ = formText(subtitle, this, 11, false, true);
      subtitle_->setObjectName(QStringLiteral("section-subtitle"));
      texts->addWidget(subtitle_);
    }
    line->addLayout(texts, 1);
    chevron_ = new QLabel(this);
    line->addWidget(chevron_);
    chevronColor_ = cs.onSurfaceVariant;
    // Mouse events over the icon and the texts go to the button itself. The loop reaches only
    // children that exist by now, so a label added to the header belongs above it.
    for (auto* child : findChildren<QWidget*>())
      child->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(this, &QAbstractButton::toggled, this, [this] { showChevron(); });
    // `toggled` fires only on a change, so the chevron for the initial closed state has to be set
    // by hand.
    showChevron();
  }

 protected:
  // QAbstractButton leaves paintEvent pure virtual, so an override is required; it stays empty
  // because the child labels draw the whole header.
  void paintEvent(QPaintEvent*) override {}

 private:
  void showChevron() {
    chevron_->setPixmap(channelIconPixmap(
        isChecked() ? ChannelIcon::chevronUp : ChannelIcon::chevronDown, chevronColor_, 22));
  }
  // Stays null when the section has no subtitle.
  QLabel* subtitle_ = nullptr;
  QLabel* chevron_ = nullptr;
  // Read from the colour scheme once, at construction, and reused each time the chevron changes.
  QColor chevronColor_;
};

// Adding the control to the layout makes the new box its parent, whatever parent it was created
// with. Callers must therefore add the returned box to their own layout, not the control.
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

// The order of work matters: fields are filled first because the widgets take their initial state
// from them, and the cards are then added in the order in which they appear on screen. Without
// showIdentity or showNotifications the matching card is not built and its widget pointers are not
// assigned here, but the fields are still loaded and written back by buildResult().
ChatProfileEditorFormW::ChatProfileEditorFormW(ChatProfileData profile, bool showIdentity,
                                               bool showNotifications, Clock* clock,
                                               QWidget* parent)
    : QWidget(parent),
      profile_(std::move(profile)),
      showIdentity_(showIdentity),
      showNotifications_(showNotifications),
      clock_(clock ? clock : &Clock::system()) {
  setObjectName(QStringLiteral("ChatProfileEditorFormW"));
  const ColorScheme& cs = ThemeFactory::current().scheme;
  const QColor iconColor = cs.onSurfaceVariant;
  symInfoMotion_ = new AnimationController(kSymInfoMotion, this, clock);
  notifyFade_ = new AnimationController(kNotifyFade, this, clock);
  // The parameter was moved from in the initialiser list, so the values must be read from
  // profile_.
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
  // A number outside the enum is pulled to the nearest end, so 7 becomes 2 and -1 becomes 0. The
  // drop-down's label function indexes a fixed table with this value, so the clamp has to come
  // before the box is built. buildResult() writes back the clamped number, even if the user never
  // touches the box.
  imgMode = static_cast<MediaImageExportMode>(std::clamp<int64_t>(p.imageExportMode, 0, 2));
  stripMeta = p.stripMetadata;
  resizeOption =
      static_cast<MediaImageResizeOption>(std::clamp<int64_t>(p.imageResizeOption, 0, 4));
  ttlDays = p.messageTtlDays;
  autoDelete = p.autoDeleteOnLeave;

  // section() appends its card to this layout, so it has to be installed before the first section
  // is made.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  if (showIdentity_) {
    auto* card = new FormCard(this);
    nameCtrl = new QLineEdit(QString::fromStdString(p.name), card);
    nameCtrl->setObjectName(QStringLiteral("profile-name"));
    nameCtrl->setPlaceholderText(QStringLiteral("e.g. Friends"));
    nameCtrl->addAction(relayIcon(RelayIcon::person, cs.onSurfaceVariant, 20),
                        QLineEdit::LeadingPosition);
    card->column()->addWidget(cpfLabelled(QStringLiteral("Profile name"), nameCtrl, card));
    addFormTagsHeader(card, [this] { openTagsSheet(); });
    tagsHolder_ = new QWidget(card);
    auto* holderColumn = new QVBoxLayout(tagsHolder_);
    holderColumn->setContentsMargins(0, 0, 0, 0);
    card->column()->addWidget(tagsHolder_);
    // Needs tagsHolder_ and its layout, which are set just above; without a holder the call
    // returns at once.
    rebuildTags();
    FormSwitchRow expand =
        makeFormSwitchRow(QStringLiteral("Expand all sections"), {}, false, false, card);
    expandAll_ = expand.toggle;
    // The switch acts on the sections in one direction only: opening or closing a single section
    // by its header does not move it back.
    connect(expandAll_, &FormSwitch::toggled, this, [this](bool on) {
      expandAll = on;
      setAllExpansion(on);
    });
    card->column()->addWidget(expand.row);
    column->addWidget(card);
  }

  // Channel.
  {
    QWidget* body = section(channel, channelIconPixmap(ChannelIcon::settings, iconColor, 20),
                            QStringLiteral("Channel"));
    FormSwitchRow share =
        makeFormSwitchRow(QStringLiteral("Share enabled"),
                          QStringLiteral("Members can share an invite link to this channel."),
                          shareEnabled, false, body);
    connect(share.toggle, &FormSwitch::toggled, this, [this](bool on) { shareEnabled = on; });
    body->layout()->addWidget(share.row);
  }
  // Notifications.
  if (showNotifications_) {
    QWidget* body = section(notifications, relayIconPixmap(RelayIcon::bell, iconColor, 20),
                            QStringLiteral("Notifications"));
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
    // The row's visibility and the fade's resting value have to agree from the start, because the
    // first fade gives its opacity effect the controller's current value.
    enableNotifyRow_->setVisible(notifyAllowed);
    notifyFade_->setValue(notifyAllowed ? 1 : 0);
    connect(allowNotify_, &FormSwitch::toggled, this, [this](bool on) {
      notifyAllowed = on;
      // Withdrawing the permission also drops the user's own choice. The field is cleared
      // directly, so the result does not depend on whether setChecked() emits a signal. Allowing
      // notifications again brings the row back switched off.
      if (!on) {
        notifyEnabled = false;
        enableNotify_->setChecked(false);
      }
      fadeEnableNotifyRow(on);
    });
    connect(enableNotify_, &FormSwitch::toggled, this, [this](bool on) { notifyEnabled = on; });
    body->layout()->addWidget(allow.row);
    body->layout()->addWidget(enable.row);
  }
  // Image & Media.
  {
    QWidget* body = section(image, cpfImageIcon(iconColor), QStringLiteral("Image & Media"));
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
    // `activated` reports the user's picks and not index changes made by code, so filling the box
    // never writes to the field. The value comes from the item's data rather than its position, as
    // an extra first item would shift the positions.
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
    QWidget* body = section(encryption, relayIconPixmap(RelayIcon::lock, iconColor, 20),
                            QStringLiteral("Encryption"));
    // A stored combo outside 5 to 9 is kept as the extra first item and returned unchanged by
    // buildResult() until another one is picked. The KDF box below works the same way.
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
    advancedToggle_ = advancedToggle;
    advancedToggle->setObjectName(QStringLiteral("advanced-toggle"));
    advancedToggle->setText(QStringLiteral("Advanced"));
    advancedToggle->setCheckable(true);
    advancedToggle->setAutoRaise(true);
    advancedToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    advancedToggle->setArrowType(Qt::RightArrow);
    QFont small = advancedToggle->font();
    small.setPixelSize(12);
    advancedToggle->setFont(small);
    QPalette mutedPal = advancedToggle->palette();
    mutedPal.setColor(QPalette::ButtonText, cs.onSurfaceVariant);
    advancedToggle->setPalette(mutedPal);
    body->layout()->addWidget(advancedToggle);
    // Must exist before the first labelSlider() call, which makes it the parent of each slider's
    // box.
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
    symInfoButton_ = info;
    info->setObjectName(QStringLiteral("sym-ratchet-info"));
    info->setToolTip(QStringLiteral("About symmetric ratchet"));
    info->setAutoRaise(true);
    info->setIconSize(QSize(20, 20));
    setSymInfoIcon();
    connect(info, &QToolButton::clicked, this, [this] { toggleSymRatchetInfo(); });
    // Index 1 puts the button directly after the row's first layout item. The cast relies on
    // makeFormSwitchRow() giving the row a horizontal box layout.
    static_cast<QHBoxLayout*>(sym.row->layout())->insertWidget(1, info);
    adv->addWidget(sym.row);
    // The explanation sits in a holder whose height follows the motion, so it opens and closes
    // by size.
    symInfoHolder_ = new QWidget(advancedBody_);
    symInfoHolder_->setObjectName(QStringLiteral("sym-ratchet-explanation"));
    auto* holderColumn = new QVBoxLayout(symInfoHolder_);
    holderColumn->setContentsMargins(0, 0, 0, 0);
    symInfoText_ = formText(
        QStringLiteral("Derives a fresh symmetric key for every message via a one-way chain. "
                       "Maximises forward secrecy \u2014 a single compromised key exposes only one "
                       "message \u2014 at the cost of a small extra derivation step per send."),
        symInfoHolder_, 12, false, true);
    holderColumn->addWidget(symInfoText_, 0, Qt::AlignTop);
    // Closed means both zero height and hidden: the box layout still leaves its spacing around a
    // visible widget of no height, but not around a hidden one.
    symInfoHolder_->setFixedHeight(0);
    symInfoHolder_->hide();
    // Each step measures the text at the holder's present width, so the full height follows the
    // form's width. With a full height of 48, a value of 0.25 gives 12 pixels. A holder not yet
    // laid out may have no width, and then the surrounding body's width is used, but at least 200.
    // heightForWidth() can return -1, which is treated as 0.
    connect(symInfoMotion_, &AnimationController::valueChanged, this, [this](double v) {
      const int width = symInfoHolder_->width() > 0 ? symInfoHolder_->width()
                                                    : std::max(advancedBody_->width(), 200);
      const int full = symInfoText_->heightForWidth(width);
      symInfoHolder_->setFixedHeight(static_cast<int>(std::lround(v * std::max(full, 0))));
    });
    adv->addWidget(symInfoHolder_);
    auto* divider = new QFrame(advancedBody_);
    divider->setFrameShape(QFrame::HLine);
    adv->addWidget(divider);
    adv->addWidget(labelSlider(kCheckpoint, &checkpoint, QStringLiteral("Checkpoint every "),
                               QStringLiteral(" messages")));
    adv->addWidget(labelSlider(kMinPadding, &minPadding, QStringLiteral("Min padding: "),
                               QStringLiteral(" bytes")));
    adv->addWidget(labelSlider(kBlockSize, &blockSize, QStringLiteral("Block size: "),
                               QStringLiteral(" bytes")));
    // Matches the toggle's unchecked state; from here on the `toggled` handler keeps the arrow and
    // the body in step.
    advancedBody_->hide();
    connect(advancedToggle, &QToolButton::toggled, this, [this, advancedToggle](bool on) {
      advancedToggle->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
      advancedBody_->setVisible(on);
    });
    body->layout()->addWidget(advancedBody_);
  }
  // Data Retention.
  {
    // "Coming soon" is only the subtitle's text: the switch in this section does write autoDelete,
    // which buildResult() stores.
    QWidget* body = section(retention, cpfCalendarIcon(iconColor), QStringLiteral("Data Retention"),
                            QStringLiteral("Coming soon"));
    FormSwitchRow del =
        makeFormSwitchRow(QStringLiteral("Auto-delete on leave"),
                          QStringLiteral("Local messages are deleted when you leave the channel."),
                          autoDelete, false, body);
    connect(del.toggle, &FormSwitch::toggled, this, [this](bool on) { autoDelete = on; });
    body->layout()->addWidget(del.row);
  }
  // Relay.
  {
    QWidget* body = section(relay, relayIconPixmap(RelayIcon::antenna, iconColor, 20),
                            QStringLiteral("Relay"), QStringLiteral("Coming soon"));
    body->layout()->addWidget(formText(
        QStringLiteral("Custom relay pool assignment per profile will be available in a future "
                       "update."),
        body, 13, false, true));
  }
  // The stretch takes up spare height so that the cards stay at the top. A section added after
  // this line would end up below it.
  column->addStretch(1);
}

ChatProfileEditorFormW::~ChatProfileEditorFormW() = default;

// Returns an empty body with a vertical layout for the caller to fill. The header and the body are
// also recorded under `which`, the only way setSectionOpen(), isSectionOpen() and
// leaveOutSection() find them.
QWidget* ChatProfileEditorFormW::section(Section which, const QPixmap& icon, const QString& title,
                                         const QString& subtitle) {
  auto* card = new FormCard(this);
  auto* header = new CpfSectionHeader(icon, title, subtitle, card);
  header->setObjectName(QStringLiteral("section-header"));
  card->column()->addWidget(header);
  auto* body = new QWidget(card);
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 4, 0, 4);
  v->setSpacing(10);
  // Has to match the header's initial unchecked state, because the connection below acts only when
  // that state changes.
  body->hide();
  card->column()->addWidget(body);
  connect(header, &QAbstractButton::toggled, body, &QWidget::setVisible);
  bodies_[which] = body;
  headers_[which] = header;
  static_cast<QVBoxLayout*>(layout())->addWidget(card);
  return body;
}

// Builds a caption, a slider and a value bubble around one integer field. The slider's handler
// keeps `field` as a raw pointer, so it must point to something that lives as long as the slider,
// such as a member of this form. `range` and the texts are copied into the handler.
QWidget* ChatProfileEditorFormW::labelSlider(const SliderRange& range, int64_t* field,
                                             QString before, QString after) {
  auto* box = new QWidget(advancedBody_);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  // Shows the stored value as it is, even outside the slider's range: with a range of 0 to 100 and
  // a stored 250, the caption reads 250 while the thumb stands at 100.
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
  column->addWidget(slider);

  // The value over the thumb while it is dragged.
  const ColorScheme& cs = ThemeFactory::current().scheme;
  // The bubble is a child of the box but not in its layout, so it floats over the other widgets
  // and has to be positioned by hand.
  auto* bubble = new QLabel(box);
  bubble->setObjectName(QStringLiteral("slider-value"));
  bubble->setTextFormat(Qt::PlainText);
  bubble->setAlignment(Qt::AlignCenter);
  bubble->setAttribute(Qt::WA_TransparentForMouseEvents);
  bubble->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 10px; "
                                       "padding: 1px 8px; font-size: 12px; }")
                            .arg(cs.primary.name(), cs.onPrimary.name()));
  bubble->hide();
  const auto placeBubble = [slider, bubble] {
    bubble->setText(QString::number(slider->value()));
    bubble->adjustSize();
    // QSlider's own initStyleOption() is protected, so the option is filled in here with what the
    // style needs to work out the thumb's rectangle.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = option.sliderValue = slider->value();
    const QRect thumb = slider->style()->subControlRect(QStyle::CC_Slider, &option,
                                                        QStyle::SC_SliderHandle, slider);
    const QPoint centre = slider->mapTo(bubble->parentWidget(), thumb.center());
    // Centred over the thumb with a gap of 2 pixels; the lower bound of 0 keeps the bubble from
    // being cut off at the top of the box.
    bubble->move(centre.x() - bubble->width() / 2, std::max(0, slider->y() - bubble->height() - 2));
    bubble->raise();
  };
  connect(slider, &QSlider::sliderPressed, bubble, [bubble, placeBubble] {
    placeBubble();
    bubble->show();
  });
  connect(slider, &QSlider::sliderReleased, bubble, &QWidget::hide);

  // Connected only after the initial setValue(), so clamping the thumb into the range does not
  // overwrite the stored value. The field changes only once the slider moves.
  connect(slider, &QSlider::valueChanged, this,
          [slider, caption, bubble, placeBubble, field, range, before, after](int v) {
            // QSlider's step applies to keys and the wheel, while a drag can stop at any integer,
            // so the position is rounded to the grid that starts at the minimum. With minimum 10
            // and step 5, 18 gives 1.6 steps, rounds to 2 and lands on 20, while 17 lands on 15.
            // The clamp handles a maximum off the grid: with 0 to 58 in steps of 10, 57 rounds to
            // 60 and becomes 58.
            const int snapped =
                range.min +
                static_cast<int>(std::lround(double(v - range.min) / range.step)) * range.step;
            const int value = std::clamp(snapped, range.min, range.max);
            if (value != v) {
              // The nested call stores the value and updates the caption, so this outer one must
              // return without touching them.
              slider->setValue(value);  // comes back here with the snapped position
              return;
            }
            *field = value;
            caption->setText(before + QString::number(value) + after);
            // Changes made by key or wheel leave the bubble alone, as it is shown only between
            // press and release.
            if (slider->isSliderDown()) placeBubble();
          });
  sliders_.push_back({range.name, slider, caption, bubble});
  return box;
}

// Compares the names as text, not as pointers, so a copy of a range finds the same slider. If two
// sliders had the same name, the first one built would be returned.
const ChatProfileEditorFormW::SliderParts* ChatProfileEditorFormW::sliderParts(
    const SliderRange& range) const {
  for (const SliderParts& parts : sliders_)
    if (std::string(parts.name) == range.name) return &parts;
  return nullptr;
}

// Null when no slider was built under the range's name; the caption and value label lookups below
// behave alike.
QSlider* ChatProfileEditorFormW::slider(const SliderRange& range) const {
  const SliderParts* parts = sliderParts(range);
  return parts ? parts->slider : nullptr;
}

QLabel* ChatProfileEditorFormW::sliderCaption(const SliderRange& range) const {
  const SliderParts* parts = sliderParts(range);
  return parts ? parts->caption : nullptr;
}

QLabel* ChatProfileEditorFormW::sliderValueLabel(const SliderRange& range) const {
  const SliderParts* parts = sliderParts(range);
  return parts ? parts->valueLabel : nullptr;
}

// Null for a section that was not built or has been left out, so callers have to check.
QAbstractButton* ChatProfileEditorFormW::sectionHeader(Section which) const {
  return headers_[which];
}

// Goes through the header's checked state, so the chevron and the body change just as they do on a
// click, and asking for the present state does nothing.
void ChatProfileEditorFormW::setSectionOpen(Section which, bool open) {
  if (QAbstractButton* header = headers_[which]) header->setChecked(open);  // none: not shown
}

// isHidden() tells whether the body itself was hidden, whereas isVisible() would also be false
// while the form or one of its parents is not on screen.
bool ChatProfileEditorFormW::isSectionOpen(Section which) const {
  QWidget* body = bodies_[which];
  return body && !body->isHidden();
}

// Removes the section's card for good. Both entries are cleared first, so later calls for this
// section find nothing. The section's fields keep their values, and buildResult() still writes
// them.
void ChatProfileEditorFormW::leaveOutSection(Section which) {
  QAbstractButton* header = std::exchange(headers_[which], nullptr);
  bodies_[which] = nullptr;
  if (header) delete header->parentWidget();  // the section's card
}

// Relies on the Section values running from 0 to kSectionCount - 1 without gaps; sections that are
// not there are skipped by setSectionOpen().
void ChatProfileEditorFormW::setAllExpansion(bool open) {
  for (int s = 0; s < kSectionCount; ++s) setSectionOpen(static_cast<Section>(s), open);
}

void ChatProfileEditorFormW::setAdvancedOpen(bool open) {
  if (advancedToggle_) advancedToggle_->setChecked(open);
}

bool ChatProfileEditorFormW::isAdvancedOpen() const {
  return advancedBody_ && !advancedBody_->isHidden();
}

void ChatProfileEditorFormW::setSymInfoIcon() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  symInfoButton_->setIcon(showSymRatchetInfo ? cpfInfoIcon(true, cs.primary)
                                             : cpfInfoIcon(false, cs.onSurfaceVariant));
}

// The holder is shown before the motion starts, as a hidden one would not show the growing height.
// The callback reads the flag when it runs instead of capturing it, so a holder that has been
// reopened by then is not hidden.
void ChatProfileEditorFormW::toggleSymRatchetInfo() {
  showSymRatchetInfo = !showSymRatchetInfo;
  setSymInfoIcon();
  if (showSymRatchetInfo) symInfoHolder_->show();
  symInfoMotion_->animateTo(showSymRatchetInfo ? 1.0 : 0.0, QEasingCurve(QEasingCurve::InOutCubic),
                            [this] {
                              if (!showSymRatchetInfo) symInfoHolder_->hide();
                            });
}

void ChatProfileEditorFormW::fadeEnableNotifyRow(bool show) {
  // While it fades the row is drawn through an opacity effect; at rest it has none.
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(enableNotifyRow_->graphicsEffect());
  // An effect is still installed when the switch is flipped back in mid-fade, and it is then
  // reused. A new one starts at the controller's value, because QGraphicsOpacityEffect defaults to
  // 0.7 and the row would jump to that.
  if (!effect) {
    effect = new QGraphicsOpacityEffect(enableNotifyRow_);
    effect->setOpacity(notifyFade_->value());
    enableNotifyRow_->setGraphicsEffect(effect);
  }
  // Drops whatever listens to this signal, so a reused effect is not connected twice. Other code
  // that listened to notifyFade_'s valueChanged would be cut off here too.
  disconnect(notifyFade_, &AnimationController::valueChanged, nullptr, nullptr);
  connect(notifyFade_, &AnimationController::valueChanged, effect,
          [effect](double v) { effect->setOpacity(v); });
  if (show) enableNotifyRow_->show();
  notifyFade_->animateTo(show ? 1.0 : 0.0, QEasingCurve(QEasingCurve::Linear), [this, show] {
    // Removing the effect also deletes it, and its connection to the controller goes with it. The
    // next fade therefore creates a new one.
    enableNotifyRow_->setGraphicsEffect(nullptr);
    if (!show) enableNotifyRow_->hide();
  });
}

// Replaces the whole chip row from `tags`. The old row is hidden at once because deleteLater()
// waits for the event loop, and until then both rows would show in the holder.
void ChatProfileEditorFormW::rebuildTags() {
  if (!tagsHolder_) return;
  if (tagsChips_) {
    tagsChips_->hide();
    tagsChips_->deleteLater();
  }
  tagsChips_ = tagChipsRow(tags, QStringLiteral("No tags added"), tagsHolder_);
  tagsHolder_->layout()->addWidget(tagsChips_);
}

// Works without the identity card too: the tags are stored for buildResult() and only the redraw
// is skipped.
void ChatProfileEditorFormW::setTags(const std::vector<QString>& next) {
  tags = next;
  rebuildTags();
}

void ChatProfileEditorFormW::openTagsSheet() {
  QStringList joined;
  // The sheet takes its starting tags as one comma-separated string, so "work" and "home" are
  // passed as "work,home".
  for (const QString& t : tags) joined << t;
  auto* sheet = new ChannelTagsSelectorW(
      nullptr, AppState::instance().connectionState.channelStates(), joined.join(QLatin1Char(',')));
  // The form and the sheet are passed as arguments, not captured: the coroutine keeps its own
  // copies of its parameters, while the lambda object is gone before the sheet closes.
  startDetached(
      [](QPointer<ChatProfileEditorFormW> self, QWidget* sheet) -> QCoro::Task<void> {
        const std::optional<QVariant> answer = co_await StyledSheetContainer::show(self, sheet);
        // The form may have been destroyed while the sheet was open, which the QPointer shows. An
        // empty answer leaves the tags as they were.
        if (!self || !answer) co_return;
        self->setTags(splitTagText(answer->toString()));
      }(this, sheet),
      [](const std::string& e) { Qlog::log().error("[ChatProfileEditorForm] tags sheet: " + e); });
}

// Starts from a copy of the stored profile, so whatever is not overwritten below keeps its value.
// It changes nothing in the form and may be called repeatedly; each call takes a new time stamp.
ChatProfileData ChatProfileEditorFormW::buildResult() const {
  ChatProfileData r = profile_;
  const QString typed = nameCtrl ? nameCtrl->text().trimmed() : QString();
  // A name of blanks only counts as empty and falls back to the stored one, as does a form without
  // the identity card. Otherwise the trimmed text is used, so " Friends " becomes "Friends".
  r.name = typed.isEmpty() ? profile_.name : typed.toStdString();
  QStringList joined;
  for (const QString& t : tags) joined << t;
  // An empty list is stored as no value rather than as an empty string.
  r.tags = tags.empty() ? std::nullopt : std::optional<std::string>(joined.join(',').toStdString());
  // The result is marked as not built in, even when the form was opened on a built-in profile.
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
