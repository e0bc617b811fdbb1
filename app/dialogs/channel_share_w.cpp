/*
 * Runs the sheet that shares a chat space under an invite code, together with the turning wheels
 * it picks the duration with. User input goes through small setters that change a field and then
 * call refresh(), which copies the fields into widgets that build() has made once, so build() has
 * to come first. Sharing and cancelling are coroutines started from the action row; after a wait
 * they check a guarded pointer before they touch the sheet. The flag isSharing_ ties these parts
 * together: it locks the setters, dims the content, swaps the action row and turns on an
 * application-wide event filter.
 */
#include "app/dialogs/channel_share_w.h"

#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/dialogs/form_cards.h"
#include "app/dialogs/tag_chips.h"
#include "app/proc/proc_main.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/chat_widget.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/std_widgetz.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/async/time_limit.h"
#include "core/bloc/channel_state_ui.h"
#include "core/data/records/channel_share_invite_data.h"
#include "core/utilz/id_utilz.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

// The invite code in one line, in the largest of 14 down to 10 px that fits the sheet's width:
// a code has no break that a person could copy across, and a wider code would push the content
// under the scroll bar.
class CswCodeLabel final : public QLabel {
 public:
  static constexpr int kLargest = 14, kSmallest = 10;
  // Reports the width at the smallest font, not the current one. Otherwise the layout would hold
  // the label at its present width and resizeEvent would not get the narrower size that makes it
  // shrink the text.
  QSize minimumSizeHint() const override {
    QSize hint = QLabel::minimumSizeHint();
    hint.setWidth(widthAt(kSmallest));
    return hint;
  }

 protected:
  // Starts again from 14 px on each resize, so the text also grows back when the sheet widens. If
  // even 10 px is too wide, the loop stops there. The font is set only when its size differs,
  // which spares a needless new layout.
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    int px = kLargest;
    while (px > kSmallest && widthAt(px) > width()) --px;
    if (font().pixelSize() != px) {
      QFont f = font();
      f.setPixelSize(px);
      setFont(f);
    }
  }

 private:
  // Width the whole label needs at `px`: the text's advance, the frame the style puts around it
  // (label width minus contents width, not below 0) and 2 px to spare.
  int widthAt(int px) const {
    QFont f = font();
    f.setPixelSize(px);
    const int frame = width() - contentsRect().width();
    return QFontMetrics(f).horizontalAdvance(text()) + std::max(frame, 0) + 2;
  }
};

QLabel* csText(const QString& text, int px, int weight, QColor color) {
  auto* l = MyText::label(text, TextStyle(color, px, weight));
  return l;
}

// Both ends are included: csRange(0, 24) gives 25 values. With `last` below `first` the result is
// empty.
std::vector<int> csRange(int first, int last) {
  std::vector<int> out;
  for (int v = first; v <= last; ++v) out.push_back(v);
  return out;
}

// Error callback for the detached coroutines of the action row, whose exceptions have no awaiting
// caller to land in.
void csDetachedError(const std::string& e) { Qlog::log().error("[ChannelShareW] " + e); }

}  // namespace

// ---- the wheel ----

ChannelShareWheel::ChannelShareWheel(std::vector<int> values, QWidget* parent)
    : QWidget(parent), values_(std::move(values)) {
  // value() and text() index the list without a check, so it must hold at least one element; an
  // empty list becomes a single 0.
  if (values_.empty()) values_.push_back(0);
  setFixedHeight(kBoxHeight);
  // Focus by click or Tab is what lets the arrow keys arrive in keyPressEvent.
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::SizeVerCursor);
}

// Pads to two digits in base 10: 5 becomes "05", while 364 stays "364". The index must be in
// range; paintEvent checks it before calling.
QString ChannelShareWheel::text(int index) const {
  return QStringLiteral("%1").arg(values_[static_cast<size_t>(index)], 2, 10, QLatin1Char('0'));
}

void ChannelShareWheel::setValue(int value) {
  const auto it = std::find(values_.begin(), values_.end(), value);
  if (it == values_.end()) return;
  index_ = static_cast<int>(it - values_.begin());
  update();
}

// Every user turn (wheel, drag, arrow key) ends here. Turning past an end clamps back to the same
// row and returns early, so no change is reported. index_ is set before onTurned runs because
// value() reads it.
void ChannelShareWheel::turnTo(int index) {
  index = std::clamp(index, 0, static_cast<int>(values_.size()) - 1);
  if (index == index_) return;
  index_ = index;
  update();
  if (onTurned) onTurned(value());
}

void ChannelShareWheel::paintEvent(QPaintEvent*) {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(cs.outlineVariant, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  // At the fixed height of 80 the centre row starts at (80 - 32) / 2 = 24 and ends at 56; the
  // other rows are placed from it in steps of 32.
  const int centreTop = (height() - kRowHeight) / 2;
  p.fillRect(QRect(4, centreTop, width() - 8, kRowHeight),
             QColor(cs.primary.red(), cs.primary.green(), cs.primary.blue(), 24));
  // The next row down spans 56 to 88 and so reaches past the box. The clip cuts it one pixel
  // inside, which keeps the border whole.
  p.setClipRect(rect().adjusted(1, 1, -1, -1));
  for (int offset = -2; offset <= 2; ++offset) {
    const int i = index_ + offset;
    if (i < 0 || i >= static_cast<int>(values_.size())) continue;
    QFont f = font();
    const bool centre = offset == 0;
    f.setPixelSize(centre ? 18 : 16);
    f.setBold(centre);
    p.setFont(f);
    QColor ink = centre ? cs.primary : cs.onSurfaceVariant;
    if (!centre) ink.setAlphaF(offset == 1 || offset == -1 ? 0.7 : 0.35);
    p.setPen(ink);
    p.drawText(QRect(0, centreTop + offset * kRowHeight, width(), kRowHeight), Qt::AlignCenter,
               text(i));
  }
}

void ChannelShareWheel::wheelEvent(QWheelEvent* e) {
  // Qt reports 120 units for one notch of a common wheel, while finer devices send less per event.
  // The remainder is carried over: three events of 50 add up to 150, which gives one step and
  // leaves 30. Division truncates toward zero, so the other direction works alike. A positive
  // delta moves to a smaller index.
  wheelRest_ += e->angleDelta().y();
  const int steps = wheelRest_ / 120;
  wheelRest_ -= steps * 120;
  if (steps != 0) turnTo(index_ - steps);
  // An accepted event does not travel on to the parent, so the scroll area around the wheel stays
  // still, even when the wheel is at its end.
  e->accept();
}

void ChannelShareWheel::mousePressEvent(QMouseEvent* e) {
  dragStartY_ = static_cast<int>(e->position().y());
  dragStartIndex_ = index_;
  e->accept();
}

// Counts from the press position and the index held then, not from the last event, so parts of a
// row are not lost between events. Dragging up by 70 px gives 70 / 32 = 2 rows further down the
// list. Without mouse tracking, Qt sends moves only while a button is held.
void ChannelShareWheel::mouseMoveEvent(QMouseEvent* e) {
  const int moved = dragStartY_ - static_cast<int>(e->position().y());
  turnTo(dragStartIndex_ + moved / kRowHeight);
  e->accept();
}

void ChannelShareWheel::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Up) {
    turnTo(index_ - 1);
  } else if (e->key() == Qt::Key_Down) {
    turnTo(index_ + 1);
  } else {
    // Other keys go to the base class, which ignores them, so that Escape, for example, can travel
    // on to the parents.
    QWidget::keyPressEvent(e);
  }
}

// ---- the sheet ----

ChannelShareW::ChannelShareW(std::shared_ptr<ChannelStateUI> channel, std::function<void()> onClose,
                             QWidget* parent)
    : QWidget(parent),
      channel_(std::move(channel)),
      onClose_(std::move(onClose)),
      inviteCode_(QString::fromStdString(IdUtilz::uuidV4())) {
  setObjectName(QStringLiteral("ChannelShareW"));
  setMaximumWidth(StyledSheetContainer::kMaxWidth);
  // The order matters: refresh() uses infoNote_, middle_, advancedBody_ and column_ without a null
  // check, and build() creates them.
  build();
  refresh();
}

// A sheet destroyed in the middle of a share still has its filter on the application. Removing one
// that is not installed does nothing.
ChannelShareW::~ChannelShareW() { qApp->removeEventFilter(this); }

QCoro::Task<void> ChannelShareW::show(QWidget* context, std::shared_ptr<ChannelStateUI> channel) {
  // No onClose is given here, so closing goes through closeSheetOrRoute.
  co_await StyledSheetContainer::show(context, new ChannelShareW(std::move(channel)));
}

QString ChannelShareW::durationText() const {
  QString out;
  if (days_ >= 1) out += QStringLiteral("%1d ").arg(days_);
  if (hours_ >= 1) out += QStringLiteral("%1h ").arg(hours_);
  if (minutes_ >= 1) out += QStringLiteral("%1m").arg(minutes_);
  return out;
}

// Clicking the type already chosen counts as a change too, so cancelling will then ask first. The
// call to refresh() sets both radio buttons from shareType_.
void ChannelShareW::setShareType(ShareType type) {
  if (isSharing_) return;
  shareType_ = type;
  hasChanges_ = true;
  refresh();
}

void ChannelShareW::setShareTags(bool on) {
  if (isSharing_) return;
  shareTags_ = on;
  hasChanges_ = true;
  refresh();
}

void ChannelShareW::toggleInviteInfo() {
  showInviteInfo_ = !showInviteInfo_;
  refresh();
}

void ChannelShareW::setAdvancedOpen(bool open) {
  advancedOpen_ = open;
  refresh();
  if (!open) return;
  QPointer<ChannelShareW> self(this);
  // The scroll waits so that the body just shown can be laid out and the scroll range can grow to
  // include it. The callback holds a guarded pointer, as the sheet may be gone when the timer
  // fires.
  advancedScroll_ = AppState::instance().clock().singleShot(kAdvancedScrollDelay, [self] {
    if (self && self->scroll_) self->scrollToEnd();
  });
}

void ChannelShareW::scrollToEnd() {
  // Made on first use and kept for later openings; the sheet is its parent, and it runs on the
  // application's clock.
  if (!scrollMotion_) {
    scrollMotion_ =
        new AnimationController(kAdvancedScrollLength, this, &AppState::instance().clock());
  }
  // The maximum is read now, not when "Advanced" was clicked, because the range depends on the
  // finished layout.
  QScrollBar* bar = scroll_->verticalScrollBar();
  animateScrollBarTo(*scrollMotion_, bar, bar->maximum());
}

// Makes the title and the scrolling content once. States such as checked, visible or open are left
// to refresh(), which also appends the action row below the scroll area.
void ChannelShareW::build() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(10, 16, 10, 16);
  column_->setSpacing(12);
  auto* title = csText(QStringLiteral("Share Chat Space"), 20, 700, cs.onSurface);
  title->setAlignment(Qt::AlignCenter);
  column_->addWidget(title);

  middle_ = new QWidget;
  middle_->setObjectName(QStringLiteral("share-middle"));
  auto* m = new QVBoxLayout(middle_);
  m->setContentsMargins(4, 0, 4, 0);
  m->setSpacing(10);
  QPointer<ChannelShareW> self(this);

  // The chat space.
  auto* spaceRow = new QHBoxLayout;
  spaceRow->addWidget(csText(QStringLiteral("\U0001F4AC"), 16, 400, cs.onSurfaceVariant), 0,
                      Qt::AlignTop);
  auto* name = csText(QString::fromStdString(channel_->name()), 16, 600, cs.onSurface);
  name->setObjectName(QStringLiteral("share-channel-name"));
  name->setWordWrap(true);
  // Caps a long name at two lines: with a line spacing of 20 px the label is at most 42 px high.
  name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 2);
  spaceRow->addWidget(name, 1);
  m->addLayout(spaceRow);

  // The code.
  auto* codeHead = new QHBoxLayout;
  codeHead->addWidget(csText(QStringLiteral("Invite Code:"), 14, 600, cs.onSurface));
  auto* info = new QToolButton;
  info->setObjectName(QStringLiteral("share-info"));
  info->setAutoRaise(true);
  connect(info, &QToolButton::clicked, this, [self] {
    if (self) self->toggleInviteInfo();
  });
  codeHead->addWidget(info);
  codeHead->addStretch(1);
  m->addLayout(codeHead);
  auto* note =
      csText(QStringLiteral("Invite code is copied to clipboard on share. Find share invites in "
                            "chat space details."),
             12, 400, cs.onSurfaceVariant);
  note->setWordWrap(true);
  infoNote_ = note;
  m->addWidget(note);
  auto* code = new CswCodeLabel;
  code->setObjectName(QStringLiteral("share-code"));
  code->setTextFormat(Qt::PlainText);
  QFont mono(QStringLiteral("monospace"));
  mono.setStyleHint(QFont::Monospace);
  mono.setPixelSize(14);
  // widthAt() measures with the label's own font and changes only the size, so the monospace
  // family has to be set on the label itself.
  code->setFont(mono);
  code->setText(inviteCode_);
  code->setStyleSheet(QStringLiteral("border: 1px solid %1; border-radius: 8px; padding: 8px;")
                          .arg(cs.outlineVariant.name()));
  code->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m->addWidget(code);

  // Whom the invite is for.
  m->addWidget(csText(QStringLiteral("Share To:"), 14, 600, cs.onSurface));
  const std::pair<ShareType, QString> types[] = {
      {ShareType::singlePerson, QStringLiteral("Share to single person")},
      {ShareType::groupOfPeople, QStringLiteral("Share to group of people")}};
  for (const auto& [type, label] : types) {
    auto* radio = new QRadioButton(label);
    radio->setObjectName(type == ShareType::singlePerson ? QStringLiteral("share-single")
                                                         : QStringLiteral("share-group"));
    // With Qt's own exclusivity off, the choice lives in shareType_ alone. A click on the checked
    // button would uncheck it, but the refresh() that follows checks it again.
    radio->setAutoExclusive(false);
    connect(radio, &QRadioButton::clicked, this, [self, t = type] {
      if (self) self->setShareType(t);
    });
    m->addWidget(radio);
  }

  // How long it stays valid.
  auto* expiryHead = new QHBoxLayout;
  expiryHead->addWidget(csText(QStringLiteral("Invite Expires In:"), 14, 600, cs.onSurface));
  expiryHead->addStretch(1);
  auto* chip = csText(QString(), 13, 600, cs.onSecondaryContainer);
  chip->setObjectName(QStringLiteral("share-duration"));
  chip->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px; padding: 3px 10px;")
                          .arg(cs.secondaryContainer.name()));
  expiryHead->addWidget(chip);
  m->addLayout(expiryHead);
  auto* wheels = new QHBoxLayout;
  wheels->setSpacing(10);
  // Builds one captioned wheel and ties it to the field that `part` points to, so that one handler
  // serves days_, hours_ and minutes_. The outer lambda may capture by reference because it runs
  // only inside build(); onTurned outlives it and so captures by value.
  const auto addWheel = [&](const QString& caption, std::vector<int> values, int start,
                            int ChannelShareW::*part) {
    auto* col = new QVBoxLayout;
    auto* cap = csText(caption, 12, 600, cs.onSurfaceVariant);
    cap->setAlignment(Qt::AlignCenter);
    col->addWidget(cap);
    auto* wheel = new ChannelShareWheel(std::move(values));
    wheel->setObjectName(QStringLiteral("share-wheel-") + caption.toLower());
    // Opens on the value it stands for; positioning is not a change.
    wheel->setValue(start);
    wheel->onTurned = [self, part](int value) {
      if (!self || self->isSharing_) return;
      self.data()->*part = value;
      self->hasChanges_ = true;
      self->refresh();
    };
    col->addWidget(wheel);
    wheels->addLayout(col, 1);
    return wheel;
  };
  // The wheels open on 0 days, 1 hour and 0 minutes, 60 minutes in total. The smallest step other
  // than 0 is 5 minutes, which equals the minimum, so a duration is too short only with all three
  // wheels at 0.
  daysWheel_ = addWheel(QStringLiteral("Days"), csRange(0, 364), days_, &ChannelShareW::days_);
  hoursWheel_ = addWheel(QStringLiteral("Hours"), csRange(0, 24), hours_, &ChannelShareW::hours_);
  minutesWheel_ =
      addWheel(QStringLiteral("Minutes"), kMinuteValues, minutes_, &ChannelShareW::minutes_);
  m->addLayout(wheels);
  auto* tooShort = csText(QStringLiteral("Minimum duration is 5 minutes"), 12, 400, cs.error);
  tooShort->setObjectName(QStringLiteral("share-too-short"));
  m->addWidget(tooShort);

  // "Advanced".
  auto* advanced = new QToolButton;
  advanced->setObjectName(QStringLiteral("share-advanced"));
  advanced->setAutoRaise(true);
  advanced->setToolButtonStyle(Qt::ToolButtonTextOnly);
  connect(advanced, &QToolButton::clicked, this, [self] {
    if (self) self->setAdvancedOpen(!self->advancedOpen_);
  });
  m->addWidget(advanced);
  advancedBody_ = new QWidget;
  auto* a = new QHBoxLayout(advancedBody_);
  a->setContentsMargins(8, 0, 0, 0);
  auto* texts = new QVBoxLayout;
  texts->addWidget(csText(QStringLiteral("Share custom tags"), 14, 600, cs.onSurface));
  auto* sub = csText(QStringLiteral("Include all your personal tags when sharing this space"), 12,
                     400, cs.onSurfaceVariant);
  sub->setWordWrap(true);
  texts->addWidget(sub);
  a->addLayout(texts, 1);
  auto* tagsSwitch = new FormSwitch;
  tagsSwitch->setObjectName(QStringLiteral("share-tags"));
  tagsSwitch->setCheckable(true);
  connect(tagsSwitch, &FormSwitch::clicked, this, [self](bool on) {
    if (self) self->setShareTags(on);
  });
  a->addWidget(tagsSwitch, 0, Qt::AlignVCenter);
  m->addWidget(advancedBody_);
  // Takes up spare height, so the content stays at the top when the scroll area is taller than it
  // needs.
  m->addStretch(1);

  scroll_ = new QScrollArea;
  scroll_->setObjectName(QStringLiteral("share-scroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  // Makes the content follow the viewport's width. This is what resizes the code label and lets it
  // pick a smaller font, as there is no horizontal scroll bar to reach cut-off text.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidget(middle_);
  makeScrollSeeThrough(scroll_);
  column_->addWidget(scroll_, 1);
}

// Brings the widgets in line with the fields and may be called at any time after build(). It
// cannot loop back into the setters: setChecked() does not emit clicked(), the signal they are
// connected to.
void ChannelShareW::refresh() {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  if (auto* info = findChild<QToolButton*>(QStringLiteral("share-info"))) {
    info->setText(QStringLiteral("\u2139"));
    info->setStyleSheet(QStringLiteral("color: %1; border: none; font-size: 16px;")
                            .arg((showInviteInfo_ ? cs.primary : cs.onSurfaceVariant).name()));
  }
  infoNote_->setVisible(showInviteInfo_);
  if (auto* r = findChild<QRadioButton*>(QStringLiteral("share-single")))
    r->setChecked(shareType_ == ShareType::singlePerson);
  if (auto* r = findChild<QRadioButton*>(QStringLiteral("share-group")))
    r->setChecked(shareType_ == ShareType::groupOfPeople);
  if (auto* chip = findChild<QLabel*>(QStringLiteral("share-duration"))) {
    chip->setText(durationText());
    chip->setVisible(!durationText().isEmpty());
  }
  if (auto* w = findChild<QLabel*>(QStringLiteral("share-too-short")))
    w->setVisible(!isDurationValid());
  if (auto* adv = findChild<QToolButton*>(QStringLiteral("share-advanced")))
    adv->setText((advancedOpen_ ? QStringLiteral("\u25BE ") : QStringLiteral("\u25B8 ")) +
                 QStringLiteral("Advanced"));
  advancedBody_->setVisible(advancedOpen_);
  if (auto* sw = findChild<FormSwitch*>(QStringLiteral("share-tags"))) sw->setChecked(shareTags_);

  // Half opacity and no input while a share runs.
  if (isSharing_) {
    // The widget owns its effect: setting a new one, or null, deletes the one before, so repeated
    // refreshes do not pile them up.
    auto* fade = new QGraphicsOpacityEffect(middle_);
    fade->setOpacity(0.5);
    middle_->setGraphicsEffect(fade);
  } else {
    middle_->setGraphicsEffect(nullptr);
  }
  middle_->setAttribute(Qt::WA_TransparentForMouseEvents, isSharing_);
  // Letting the mouse through does not stop the keyboard; disabling the content does that for the
  // wheels and buttons inside it.
  middle_->setEnabled(!isSharing_);

  // The action row changes only with the sharing state.
  if (actions_ && actions_->property("sharing").toBool() == isSharing_) return;
  if (actions_) {
    // This can run inside the click of a button in this very row, since handleShare() calls
    // setSharing() before its first wait. So the row is hidden and detached at once but deleted
    // only later, from the event loop.
    actions_->hide();
    actions_->setParent(nullptr);
    actions_->deleteLater();
  }
  QPointer<ChannelShareW> self(this);
  actions_ = StdWidgetz::sheetActionButtons(
      this, isSharing_,
      [self] {
        if (self) startDetached(self->handleCancel(), csDetachedError);
      },
      [self] {
        if (self) startDetached(self->handleShare(), csDetachedError);
      },
      kitIcon(KitIcon::share, cs.onPrimary), QStringLiteral("Share"));
  actions_->setProperty("sharing", isSharing_);
  column_->addWidget(actions_);
}

// The flag is set before refresh(), which reads it. The filter sits on the application because the
// taps to refuse are aimed at widgets outside the sheet, whose events the sheet would not see.
void ChannelShareW::setSharing(bool on) {
  isSharing_ = on;
  // Back actions (Escape, taps outside the sheet) are refused while a share runs.
  if (on)
    qApp->installEventFilter(this);
  else
    qApp->removeEventFilter(this);
  refresh();
}

bool ChannelShareW::eventFilter(QObject* watched, QEvent* e) {
  if (!isSharing_) return QWidget::eventFilter(watched, e);
  // Qt sends ShortcutOverride ahead of the key press itself, so Escape is held back in both forms.
  if (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride) {
    if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) return true;
  }
  if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease) {
    auto* w = qobject_cast<QWidget*>(watched);
    // Swallows presses and releases on widgets of the same window that are neither the sheet nor
    // inside it. Other windows and receivers that are not widgets keep their events.
    if (w && w->window() == window() && w != this && !isAncestorOf(w)) return true;
  }
  return QWidget::eventFilter(watched, e);
}

// Accepting Escape here ends its way up through the parents, where it could close whatever holds
// the sheet.
void ChannelShareW::keyPressEvent(QKeyEvent* e) {
  if (isSharing_ && e->key() == Qt::Key_Escape) {
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

// The caller lends its own flag, which is set before the callback runs, so a close that comes back
// in from onClose returns at once.
void closeChannelSheetOnce(QWidget* sheet, bool& closed, const std::function<void()>& onClose) {
  if (closed) return;
  closed = true;
  if (onClose)
    onClose();
  else
    closeSheetOrRoute(sheet, std::nullopt);
}

void ChannelShareW::closeSheet() {
  // A successful share closes the sheet while isSharing_ is still true. If the filter stayed, it
  // would go on swallowing Escape and outside taps until the sheet is destroyed.
  qApp->removeEventFilter(this);
  closeChannelSheetOnce(this, closed_, onClose_);
}

// Closes at once when nothing was changed, otherwise asks first. A running share or an earlier
// close makes it do nothing.
QCoro::Task<void> ChannelShareW::handleCancel() {
  if (isSharing_ || closed_) co_return;
  if (!hasChanges_) {
    closeSheet();
    co_return;
  }
  QPointer<ChannelShareW> self(this);
  const bool discard = co_await StdWidgetz::showNoYesDialog(
      this, QStringLiteral("You have unsaved changes. Are you sure you want to exit?"),
      QStringLiteral("Keep"), QStringLiteral("Discard Changes?"), QStringLiteral("Discard"));
  // The sheet may have been destroyed or closed while the question was open, so `self` is tested
  // before its members are read.
  if (!self || self->closed_ || !discard) co_return;
  self->closeSheet();
}

// Checks the duration, locks the sheet, asks the worker and then either closes or unlocks. The
// first test also stops a second click from starting another share.
QCoro::Task<void> ChannelShareW::handleShare() {
  if (isSharing_ || closed_) co_return;
  if (!isDurationValid()) {
    GlobalUIAlert::showError(QStringLiteral("Minimum duration is 5 minutes"));
    co_return;
  }
  QPointer<ChannelShareW> self(this);
  setSharing(true);
  // Copies of what the share needs, taken before the wait: the sheet may be destroyed meanwhile,
  // but the coroutine keeps its locals and, through the shared pointer, the chat space.
  const auto channel = channel_;
  const std::string code = inviteCode_.toStdString();
  const ShareType type = shareType_;
  // For 2 days, 3 hours and 15 minutes this is 2880 + 180 + 15 = 3075.
  const int64_t minutes = totalMinutes();
  const bool keepTags = shareTags_;
  Clock& clock = AppState::instance().clock();
  try {
    // Built before the request, so its time is that of the start of the share, not of the answer.
    // It joins the model only if the worker reports success.
    const auto invite = std::make_shared<ChannelShareInviteData>(channel->dbid, code, type, minutes,
                                                                 AppActionsUI::localNow());
    ProcOkError result;
    ProcMain* proc = AppState::instance().getProcInitSafe();
    // Caught by the outer handler below, which shows the text and unlocks the sheet.
    if (!proc) throw std::runtime_error(ProcMain::kNotConnectedText);
    // Turns a time-out into an ordinary failed result, so it takes the same path as a refusal by
    // the worker: one alert, then the sheet is unlocked.
    try {
      result = co_await withTimeLimit(
          proc->shareChannel(channel->dbid, code, static_cast<int64_t>(type), minutes, keepTags),
          kShareTimeLimit, clock);
    } catch (const TimeLimitExceeded&) {
      result = ProcOkError{false, std::string("Share operation timed out")};
    }
    if (!self || self->closed_) co_return;
    if (result.ok) {
      // Extends a local list and assigns it back as a whole instead of changing the model's list
      // in place.
      auto invites = channel->shareInvites();
      invites.push_back(invite);
      channel->shareInviteList = std::move(invites);
      Qlog::log().info("[ChannelShareW] shared chat space " + secretFingerprint(channel->uuid) +
                       " for " + std::to_string(minutes) + " minutes");
      QGuiApplication::clipboard()->setText(QString::fromLatin1(kInviteLinkPrefix) +
                                            QString::fromStdString(code));
      self->closeSheet();
      // From here on `self` is not used: closing may destroy the sheet during the sleep, and the
      // alert does not need it. The sleep belongs to the application's task scope, not to the
      // sheet.
      co_await AppState::instance().taskScope().sleep(clock, kSuccessAlertDelay);
      GlobalUIAlert::showSuccess(
          QStringLiteral("Share Successful, invite code copied to clipboard"));
      co_return;
    }
    GlobalUIAlert::showError(QStringLiteral("Failed to share chat space: ") +
                             QString::fromStdString(result.error.value_or("")));
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[ChannelShareW] Error sharing chat space: ") + e.what());
    if (self && !self->closed_)
      GlobalUIAlert::showError(QStringLiteral("Error sharing chat space: ") +
                               QString::fromUtf8(e.what()));
  }
  // Reached after a failed result or a caught exception. Unlocking brings the Share button back
  // for another try; the success path has already returned.
  if (self && !self->closed_) self->setSharing(false);
}

QWidget* buildChatColumnShareSheet(ChatWidget* column) {
  // The callback can run long after this call, so it holds the column through a guarded pointer
  // and does nothing if the column is gone.
  QPointer<ChatWidget> self(column);
  return new StyledSheetContainer(new ChannelShareW(column->channel(), [self] {
    if (self) self->hideOverlay();
  }));
}
