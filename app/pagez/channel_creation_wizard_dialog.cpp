/*
 * Draws the wizard's steps and writes the user's input to a shared State, which decides where Next
 * and Previous lead and when a step is complete. The state answers through hooks: a change runs
 * syncFromState, which builds the page again only if the step, page version or editor key differs
 * from the one shown, then refreshes the bottom bar. A rebuild discards the old page's widgets, so
 * fields store each edit in the state at once. The profile editor differs: the state fetches its
 * result through a hook. One animation controller fades in the page of each new step.
 */
#include "app/pagez/channel_creation_wizard_dialog.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/bloc/app_state.h"
#include "app/dialogs/form_cards.h"
#include "app/dialogs/relay_add_w.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/channel_icons.h"
#include "app/widgetz/chat_profile_editor_form_w.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/std_widgetz.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/detached.h"
#include "core/data/records/relay_pool_data.h"
#include "qex_loading_animations/loading_animations.h"

namespace {

// The theme is asked at each call, but colours written into a style sheet or pixmap stay as they
// were when that widget was built.
const ColorScheme& ccwdScheme() { return ThemeFactory::current().scheme; }

QLabel* ccwdText(const QString& text, double size, int weight = 400, bool muted = false) {
  const ColorScheme& s = ccwdScheme();
  auto* label =
      MyText::label(text, TextStyle(muted ? s.onSurfaceVariant : s.onSurface, size, weight));
  label->setWordWrap(true);
  return label;
}

QWidget* ccwdHeading(const QString& title, const QString& text) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  column->addWidget(ccwdText(title, 22, 600));
  column->addWidget(ccwdText(text, 14, 400, true));
  return box;
}

// The column of a page's content.
QVBoxLayout* ccwdPageColumn(QWidget* page) {
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 8, 0, 8);
  column->setSpacing(12);
  return column;
}

// The page's content in a frameless scroll area.
QWidget* ccwdScrolling(QWidget* content, const QString& name) {
  // The page itself takes the plain name and the scroll area around it the longer one, as with
  // WizardStep1 and WizardStep1Scroll.
  content->setObjectName(name);
  return StdWidgetz::plainScrollArea(content, name + QStringLiteral("Scroll"));
}

QFrame* ccwdDivider() {
  auto* line = new QFrame;
  line->setFixedHeight(1);
  // A plain child widget does not paint its Window colour unless this is on, so the line would
  // stay invisible with the palette alone.
  line->setAutoFillBackground(true);
  QPalette p = line->palette();
  p.setColor(QPalette::Window, ccwdScheme().outlineVariant);
  line->setPalette(p);
  return line;
}

KitButton* ccwdButton(const QString& label, KitButton::Kind kind, const QIcon& icon = {},
                      bool fullWidth = false) {
  const ColorScheme& s = ccwdScheme();
  KitButton::Look look;
  look.kind = kind;
  // A button that is not full width shrinks to its label. This is why the bar's buttons stay
  // compact while those inside a page pass true and span the column.
  look.shrinkWrap = !fullWidth;
  switch (kind) {
    case KitButton::Kind::filled:
      look.background = s.primary;
      look.foreground = s.onPrimary;
      break;
    case KitButton::Kind::tonal:
      look.background = s.secondaryContainer;
      look.foreground = s.onSecondaryContainer;
      break;
    // The text kind of the "Previous" button lands here. It sets no background, only the
    // foreground and border colours.
    default:
      look.foreground = s.primary;
      look.border = s.outline;
  }
  return new KitButton(icon, label, look);
}

// Enables a button (the kit draws a disabled one faded).
void ccwdEnable(QAbstractButton* button, bool on) { button->setEnabled(on); }

// Small line icons drawn on the kit's 24-unit grid.
enum class CcwdGlyph { person, bolt, tune, newFolder, link, warning, checkCircle };

// The shapes are written once in grid units and the pixel size goes to kitIconPixmap, so the bolt
// at 20 px and the person at 48 px need no numbers of their own.
QPixmap ccwdGlyph(CcwdGlyph glyph, QColor color, int size) {
  return kitIconPixmap(color, size, [glyph](QPainter& p) {
    switch (glyph) {
      case CcwdGlyph::person:
        p.drawEllipse(QRectF(8, 3, 8, 8));
        // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is a half circle. The
        // rectangle runs down to y = 27, beyond the grid, but its centre is at y = 20 and only the
        // upper half is drawn, which keeps the shoulders between 13 and 20.
        p.drawArc(QRectF(4, 13, 16, 14), 0, 180 * 16);
        break;
      case CcwdGlyph::bolt:
        p.drawPolygon(QPolygonF({QPointF(13, 2), QPointF(5, 14), QPointF(11, 14), QPointF(10, 22),
                                 QPointF(19, 9), QPointF(13, 9)}));
        break;
      case CcwdGlyph::tune:
        p.drawLine(QPointF(3, 6), QPointF(21, 6));
        p.drawLine(QPointF(3, 12), QPointF(21, 12));
        p.drawLine(QPointF(3, 18), QPointF(21, 18));
        p.drawEllipse(QPointF(8, 6), 2, 2);
        p.drawEllipse(QPointF(16, 12), 2, 2);
        p.drawEllipse(QPointF(10, 18), 2, 2);
        break;
      case CcwdGlyph::newFolder:
        p.drawPolygon(QPolygonF({QPointF(2, 6), QPointF(9, 6), QPointF(11, 8), QPointF(22, 8),
                                 QPointF(22, 20), QPointF(2, 20)}));
        p.drawLine(QPointF(12, 11), QPointF(12, 17));
        p.drawLine(QPointF(9, 14), QPointF(15, 14));
        break;
      case CcwdGlyph::link:
        p.drawRoundedRect(QRectF(2, 8, 10, 8), 4, 4);
        p.drawRoundedRect(QRectF(12, 8, 10, 8), 4, 4);
        p.drawLine(QPointF(8, 12), QPointF(16, 12));
        break;
      case CcwdGlyph::warning:
        p.drawPolygon(QPolygonF({QPointF(12, 3), QPointF(22, 21), QPointF(2, 21)}));
        p.drawLine(QPointF(12, 9), QPointF(12, 15));
        p.drawPoint(QPointF(12, 18));
        break;
      case CcwdGlyph::checkCircle:
        p.drawEllipse(QRectF(2, 2, 20, 20));
        p.drawPolyline(QPolygonF({QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 9)}));
        break;
    }
  });
}

QLabel* ccwdGlyphLabel(CcwdGlyph glyph, QColor color, int size) {
  auto* label = new QLabel;
  label->setPixmap(ccwdGlyph(glyph, color, size));
  return label;
}

// A box in the error colours: warning icon, title, text.
QFrame* ccwdWarningBox(const QString& name, const QString& title, const QString& text) {
  const ColorScheme& s = ccwdScheme();
  auto* box = new QFrame;
  box->setObjectName(name);
  // The selector with the object name limits the border and background to this box; bare
  // declarations would also apply to the labels inside it. The name must therefore be usable as a
  // style sheet id.
  box->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3;"
                                    " border-radius: 12px; }")
                         .arg(name, s.errorContainer.name(), s.error.name()));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);
  auto* head = new QHBoxLayout;
  head->addWidget(ccwdGlyphLabel(CcwdGlyph::warning, s.onErrorContainer, 24));
  auto* heading = MyText::label(title, TextStyle(s.onErrorContainer, 16, 600));
  heading->setWordWrap(true);
  head->addWidget(heading, 1);
  column->addLayout(head);
  auto* body = MyText::label(text, TextStyle(s.onErrorContainer, 14));
  body->setWordWrap(true);
  column->addWidget(body);
  return box;
}

QLineEdit* ccwdField(const QString& label, const QString& value) {
  auto* field = new QLineEdit;
  field->setPlaceholderText(label);
  field->setAccessibleName(label);
  // The stored value goes in before the caller connects textChanged, so filling the field does not
  // write back to the state.
  field->setText(value);
  field->setMinimumHeight(44);
  return field;
}

// The box becomes the field's parent. A caller can add more under the field through the box's
// layout, as the invite page does with its error text.
QWidget* ccwdLabelled(const QString& label, QWidget* field) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(ccwdText(label, 12, 500, true));
  column->addWidget(field);
  return box;
}

// A titled drop-down of dbids (the pool or orchestrator choice); `onPick` gets the picked dbid.
QWidget* ccwdChoiceSection(const QString& title, const QString& text, const QString& name,
                           const std::vector<std::pair<QString, int64_t>>& items,
                           std::optional<int64_t> current, std::function<void(int64_t)> onPick) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  column->addWidget(ccwdText(title, 16, 600));
  column->addWidget(ccwdText(text, 14, 400, true));
  auto* drop = new QComboBox;
  drop->setObjectName(name);
  drop->setPlaceholderText(title);  // the hint: the same words as the title
  drop->setMinimumHeight(40);
  const ColorScheme& s = ccwdScheme();
  drop->setStyleSheet(
      QStringLiteral("QComboBox { background: %1; color: %2; border: 1px solid %3;"
                     " border-radius: 8px; padding: 4px 10px; }"
                     " QComboBox QAbstractItemView { background: %1; color: %2; }")
          .arg(s.surfaceContainerHigh.name(), s.onSurface.name(), s.outline.name()));
  int shown = -1;
  for (const auto& [label, dbid] : items) {
    // The count before the item is added is the index it is about to get: for the third item
    // count() is 2. An empty current choice equals no dbid, so shown stays -1.
    if (current == dbid) shown = drop->count();
    drop->addItem(label, QVariant::fromValue<qint64>(dbid));
  }
  // With -1 nothing is selected and the placeholder shows. This happens when there is no choice
  // yet and also when the stored dbid is no longer among the items.
  drop->setCurrentIndex(shown);
  // The activated signal comes from the user's own pick and not from setCurrentIndex, so building
  // the page never reports a choice. The item's data carries the dbid, which keeps the callback
  // independent of the order of the items.
  QObject::connect(drop, &QComboBox::activated, drop, [drop, onPick](int index) {
    if (index >= 0) onPick(drop->itemData(index).toLongLong());
  });
  column->addWidget(drop);
  return box;
}

}  // namespace

// ---- the tile ----

TemplateButton::TemplateButton(TileData data, QWidget* parent)
    : QFrame(parent), data_(std::move(data)) {
  setObjectName(QStringLiteral("TemplateButton"));
  const ColorScheme& s = ccwdScheme();
  // The selected look, with a 2 px border in place of 1 px, is taken from the data at
  // construction. A changed selection therefore shows when the page is built again with new tiles.
  setStyleSheet(QStringLiteral("QFrame#TemplateButton { background: %1; border: %2px solid %3;"
                               " border-radius: 16px; }")
                    .arg(data_.isSelected ? s.primaryContainer.name() : s.surface.name())
                    .arg(data_.isSelected ? 2 : 1)
                    .arg(data_.isSelected ? s.primary.name() : s.outlineVariant.name()));
  setMinimumSize(150, 170);
  setCursor(Qt::PointingHandCursor);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 12, 6, 4);
  column->setSpacing(4);
  auto* icon = new QLabel;
  icon->setPixmap(data_.icon.pixmap(48, 48));
  icon->setAlignment(Qt::AlignCenter);
  column->addWidget(icon);
  auto* title = new QLabel;
  title->setObjectName(QStringLiteral("TemplateButtonTitle"));
  title->setTextFormat(Qt::PlainText);
  title->setAlignment(Qt::AlignCenter);
  title->setWordWrap(true);
  MyText::applyStyle(title, TextStyle(s.onSurface, 15, 600));
  // At most two lines, cut with an ellipsis.
  const QFontMetrics metrics(title->font());
  QString shown = data_.title;
  // Two lines of about 130 px, which is close to the 134 px left of the minimum width of 150 after
  // the side margins of 10 and 6. A title 200 px wide is kept whole and wraps, while one of 300 px
  // is cut to 260 with an ellipsis.
  const int room = 2 * 130;
  if (metrics.horizontalAdvance(shown) > room)
    shown = metrics.elidedText(shown, Qt::ElideRight, room);
  title->setText(shown);
  // The cut above goes by total width, but wrapping at words can waste room on the first line.
  // This limit keeps such a title from growing to a third line and pushing the rest of the tile
  // down.
  title->setMaximumHeight(metrics.lineSpacing() * 2 + 2);
  column->addWidget(title);
  if (data_.subtitle) {
    auto* subtitle = MyText::label(*data_.subtitle, TextStyle(s.onSurfaceVariant, 12));
    subtitle->setAlignment(Qt::AlignCenter);
    column->addWidget(subtitle);
  }
  column->addStretch(1);
  auto* foot = new QHBoxLayout;
  quick_ = new QToolButton;
  quick_->setObjectName(QStringLiteral("TileQuickCreate"));
  quick_->setAutoRaise(true);
  quick_->setIcon(QIcon(ccwdGlyph(CcwdGlyph::bolt, s.primary, 20)));
  quick_->setToolTip(QStringLiteral("Quick create"));
  customise_ = new QToolButton;
  customise_->setObjectName(QStringLiteral("TileCustomise"));
  customise_->setAutoRaise(true);
  customise_->setIcon(QIcon(ccwdGlyph(CcwdGlyph::tune, s.primary, 20)));
  customise_->setToolTip(QStringLiteral("Customise profile"));
  // The callback is looked up at the click, and a tile without one ignores it. The same holds for
  // the customise button and for a tap on the tile.
  connect(quick_, &QToolButton::clicked, this, [this] {
    if (data_.onQuickCreate) data_.onQuickCreate();
  });
  connect(customise_, &QToolButton::clicked, this, [this] {
    if (data_.onCustomise) data_.onCustomise();
  });
  foot->addWidget(quick_);
  foot->addStretch(1);
  foot->addWidget(customise_);
  column->addLayout(foot);
}

void TemplateButton::mouseReleaseEvent(QMouseEvent* e) {
  QFrame::mouseReleaseEvent(e);
  // A press dragged off the tile and released outside is no tap. The two tool buttons take their
  // own clicks, so using them does not select the tile as well. The callback comes last because it
  // can lead to a rebuild of the page that holds this tile.
  if (rect().contains(e->position().toPoint()) && data_.onTap) data_.onTap();
}

// ---- the dialog ----

ChannelCreationWizardDialog::ChannelCreationWizardDialog(bool embedded,
                                                         State::OnComplete onComplete,
                                                         State::OnInviteCode onInviteCode,
                                                         Clock* clock, QWidget* parent)
    : QWidget(parent), clock_(clock) {
  setObjectName(QStringLiteral("ChannelCreationWizardDialog"));
  setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);
  // A clock given by the caller drives the state; otherwise the application's clock does. The
  // member clock_ keeps the pointer as given, possibly null, and that is what the animations and
  // editor forms receive.
  Clock& ticking = clock ? *clock : AppState::instance().clock();
  state_ =
      std::make_shared<State>(embedded, std::move(onComplete), std::move(onInviteCode), ticking);
  // The hooks live in the state, which is shared and may call them after the dialog is gone. They
  // hold the dialog weakly and then do nothing.
  QPointer<ChannelCreationWizardDialog> self(this);
  state_->hooks.changed = [self] {
    if (self) self->syncFromState();
  };
  state_->hooks.editorResult = [self]() -> std::optional<ChatProfileData> {
    // There is a result only while a form is open: on the profile step, or on the settings step
    // with the advanced card unfolded. Elsewhere the state gets an empty optional and has to go on
    // with the profile it holds.
    if (!self || !self->editor_) return std::nullopt;
    return self->editor_->buildResult();
  };
  state_->hooks.closeWithChannel = [self](ChannelStateUIPtr channel) {
    if (!self) return;
    // Set before the close, so that an Escape arriving while the dialog goes away is swallowed by
    // keyPressEvent and does not dismiss it a second time.
    self->leaving_ = true;
    ModalHost::close(self, QVariant::fromValue(ChannelCreationWizardPair{false, channel}));
  };

  const ColorScheme& s = ccwdScheme();
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  frame_ = new QWidget;
  outer->addWidget(frame_);
  auto* column = new QVBoxLayout(frame_);
  column->setContentsMargins(16, 8, 16, 12);
  column->setSpacing(10);

  auto* bar = new QHBoxLayout;
  auto* title = MyText::label(QStringLiteral("New Chat Space"), TextStyle(s.onSurface, 22, 500));
  bar->addWidget(title, 1);
  auto* close = new QToolButton;
  close->setObjectName(QStringLiteral("WizardClose"));
  close->setAutoRaise(true);
  close->setIcon(kitIcon(KitIcon::close, s.onSurface));
  if (embedded) close->setToolTip(QStringLiteral("Close"));
  connect(close, &QToolButton::clicked, this, [this] {
    // An embedded wizard is not in a modal of its own, so there is nothing to close here. It
    // reports an empty result, without asking first, and the owner decides what happens to the
    // widget.
    if (state_->embedded) {
      if (state_->onComplete) state_->onComplete(std::nullopt);
      return;
    }
    startDetached(handleClosePressed(), {});
  });
  bar->addWidget(close);
  column->addLayout(bar);

  body_ = new QWidget;
  auto* bodyLayout = new QVBoxLayout(body_);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(body_, 1);

  bottomBar_ = new QWidget;
  auto* barColumn = new QVBoxLayout(bottomBar_);
  barColumn->setContentsMargins(0, 0, 0, 0);
  barColumn->addWidget(ccwdDivider());
  auto* buttons = new QHBoxLayout;
  previous_ = ccwdButton(QStringLiteral("Previous"), KitButton::Kind::text);
  connect(previous_, &QAbstractButton::clicked, this, [this] { state_->goToPrevious(); });
  next_ = ccwdButton(QStringLiteral("Next"), KitButton::Kind::filled);
  connect(next_, &QAbstractButton::clicked, this, [this] { state_->goToNext(); });
  finish_ = ccwdButton(QStringLiteral("Finish"), KitButton::Kind::filled);
  create_ = ccwdButton(QStringLiteral("Create"), KitButton::Kind::filled);
  // Finish and Create run the same creation. They differ only in where they appear: Finish on the
  // last step, Create on the details step of a quick creation.
  for (KitButton* b : {finish_, create_})
    connect(b, &QAbstractButton::clicked, this, [this] {
      std::shared_ptr<State> running = state_;
      startDetached(running->createChannelCompleteWizard(), {});
    });
  buttons->addWidget(previous_);
  buttons->addStretch(1);
  buttons->addWidget(next_);
  buttons->addWidget(create_);
  buttons->addWidget(finish_);
  barColumn->addLayout(buttons);
  column->addWidget(bottomBar_);

  // One controller serves all pages. Its ticks go to whatever effect fade_ holds at that moment,
  // so showPage only has to exchange the effect to move a running fade to another page.
  motion_ = new AnimationController(kFade, this, clock_);
  connect(motion_, &AnimationController::valueChanged, this, [this](double v) {
    if (fade_) fade_->setOpacity(v);
  });
  // This comes after the bar, the body and the controller exist, because a change signalled from
  // inside it runs syncFromState, which uses all of them.
  state_->initState();
  // Draws the first page even if initState signalled nothing. If it did, the step and versions
  // already match and only the bar is refreshed.
  syncFromState();
}

// The state can be held elsewhere beyond this point, so it is told that its view has gone.
ChannelCreationWizardDialog::~ChannelCreationWizardDialog() { state_->unmount(); }

QCoro::Task<std::optional<QVariant>> ChannelCreationWizardDialog::show(QWidget* page,
                                                                       Clock* clock) {
  ModalOptions options;
  // A click beside the dialog must not throw away the choices made so far; leaving goes through
  // the close button or Escape.
  options.barrierDismissible = false;
  options.barrierLabel = QStringLiteral("New Chat Space");
  // The dialog takes the full height and at most kMaxWidth, centred. On an overlay narrower than
  // that, the width is the overlay's own and the side offset is 0. The overlay's x is added
  // because its rectangle need not start at 0.
  options.layout = [](QWidget* content, const QRect& overlay) {
    const int width = std::min(kMaxWidth, overlay.width());
    content->setGeometry(overlay.x() + (overlay.width() - width) / 2, overlay.y(), width,
                         overlay.height());
  };
  auto* wizard = new ChannelCreationWizardDialog(false, {}, {}, clock);
  // ModalHost takes the wizard over in the next line, so it is watched rather than assumed to be
  // alive afterwards.
  QPointer<ChannelCreationWizardDialog> focus(wizard);
  auto shown = ModalHost::show(page, wizard, std::move(options));
  // Without focus the dialog would not receive Escape. A QCoro task starts running when it is
  // called, so the wizard has already been handed to the host here, although its result is awaited
  // only below.
  if (focus) focus->setFocus();
  co_return co_await std::move(shown);
}

void ChannelCreationWizardDialog::syncFromState() {
  const State& st = *state_;
  // Only these steps can hold a profile form, so only there does a new editor key call for a
  // rebuild. A key that changes on step 2 is ignored until step 3 is entered, where the new step
  // causes the rebuild anyway.
  const bool editorPage = st.currentStep == 3 || st.currentStep == 5;
  // Other changes must not rebuild the page: it would replace the field the user is typing in and
  // lose its cursor and focus.
  if (st.currentStep != shownStep_ || st.pageVersion != shownVersion_ ||
      (editorPage && st.editorKey != shownEditorKey_)) {
    showPage();
  }
  refreshBar();
}

void ChannelCreationWizardDialog::showPage() {
  const State& st = *state_;
  const bool sameStep = st.currentStep == shownStep_;
  // The shown values are recorded before the page is built, because building can call into the
  // state. Should that signal a change, the nested syncFromState finds nothing new and does not
  // build the same page again.
  shownStep_ = st.currentStep;
  shownVersion_ = st.pageVersion;
  shownEditorKey_ = st.editorKey;
  // These point into the page about to be removed. They also serve as flags: addInvite_ tells
  // refreshBar that the invite page is up, and editor_ tells whether a form is open. So they are
  // cleared first, and the builder sets those that its page has.
  editor_ = nullptr;
  advancedBody_ = nullptr;
  addInvite_ = nullptr;
  inviteError_ = nullptr;
  QWidget* view = buildCurrentPage();
  if (current_) {
    body_->layout()->removeWidget(current_);
    current_->hide();
    // The rebuild may have been started by a click on this very page, whose handler is still
    // running. Deleting later lets that handler return before its button is destroyed.
    current_->deleteLater();
  }
  current_ = view;
  body_->layout()->addWidget(view);
  view->show();
  body_->update();
  if (sameStep) {
    // Drawn again in place: no new fade, but one still running goes on over the new page (the
    // old page's effect goes with it).
    if (motion_->isAnimating()) {
      // A page rebuilt halfway through the fade starts at the controller's value, for example 0.5,
      // and not at 0, so the user sees no flicker. The later ticks then reach this new effect.
      fade_ = new QGraphicsOpacityEffect(view);
      fade_->setOpacity(motion_->value());
      view->setGraphicsEffect(fade_);
    }
    return;
  }
  // The new effect is in place before the controller is reset, so that the reset and the ticks
  // after it act on the new page. Starting at opacity 0 keeps the page from flashing up before the
  // first tick.
  fade_ = new QGraphicsOpacityEffect(view);
  fade_->setOpacity(0);
  view->setGraphicsEffect(fade_);
  // A fast user can change the step during a fade. The running animation is stopped and set back
  // to 0, so each new step fades in over the whole range.
  motion_->stop();
  motion_->setValue(0);
  motion_->animateTo(1.0, QEasingCurve(QEasingCurve::Linear), [this] { endFade(); });
}

// The page is drawn plainly once it has faded in: an effect left on it paints it through an
// offscreen copy that leaves pieces of the page before it where its own rows are transparent.
void ChannelCreationWizardDialog::endFade() {
  if (current_) current_->setGraphicsEffect(nullptr);
  body_->update();
}

void ChannelCreationWizardDialog::refreshBar() {
  State& st = *state_;
  // The invite page, step 0, brings its own two buttons and needs no bar.
  bottomBar_->setVisible(st.currentStep >= 1);
  const bool finishing = st.currentStep == State::kLastStep;
  // A quick creation ends on the details step, so Create takes the place of Next there. One of the
  // three buttons shows at a time: Finish on the last step, Create on step 4 of a quick creation,
  // Next otherwise.
  const bool quick = st.currentStep == 4 && st.quickCreate;
  finish_->setVisible(finishing);
  create_->setVisible(quick);
  next_->setVisible(!finishing && !quick);
  ccwdEnable(next_, st.canGoNext());
  // While a creation runs both closing buttons are off, so a second click cannot start another
  // one.
  ccwdEnable(finish_, st.canFinish() && !st.isCreating);
  // Create stands where Next would, so it follows the rule for completing the current step and not
  // the one for the last step.
  ccwdEnable(create_, st.canGoNext() && !st.isCreating);
  Clock& ticking = clock_ ? *clock_ : AppState::instance().clock();
  for (KitButton* b : {finish_, create_}) {
    // The loader is set only when the processing state changes. This method runs at each keystroke
    // in the name field, and setting it every time would start a new animation over and over.
    if (st.isCreating && !b->isProcessing())
      b->setProcessing(true, LoadingAnimations::dotsTriangle(ccwdScheme().primary, 50, ticking));
    else if (!st.isCreating && b->isProcessing())
      b->setProcessing(false);
  }
  // The busy look also changes only at the start and end of a creation, with busyShown_
  // remembering what the frame shows now.
  if (st.isCreating != busyShown_) {
    busyShown_ = st.isCreating;
    setFormBusyLook(frame_, busyShown_);
  }
  // Set only while the invite page is shown; showPage clears it for the other steps.
  if (addInvite_) showInviteCheck();
}

void ChannelCreationWizardDialog::showInviteCheck() {
  const bool valid = state_->isValidInviteCode();
  ccwdEnable(addInvite_, valid);
  // Three cases result: an empty field or one with only spaces has the button off and no message,
  // other text without a code has the button off and the message shown, and a valid code has the
  // button on and no message.
  inviteError_->setVisible(!valid && !state_->inviteCode.trimmed().isEmpty());
}

QWidget* ChannelCreationWizardDialog::buildCurrentPage() {
  switch (state_->currentStep) {
    case 0:
      return buildInviteCodePage();
    case 1:
      return buildTemplateSelection();
    case 2:
      return buildTemplateOverviewPage();
    case 3:
      return buildChatProfileEditorPage();
    case 4:
      return buildDetailsPage();
    case 5:
      return buildSettingsPage();
    // The review page stands for the last step and for any number without a case of its own.
    default:
      return buildReviewPage();
  }
}

QWidget* ChannelCreationWizardDialog::buildInviteCodePage() {
  const ColorScheme& s = ccwdScheme();
  auto* page = new QWidget;
  QVBoxLayout* column = ccwdPageColumn(page);
  column->addWidget(ccwdHeading(QStringLiteral("Create New Chat Space"),
                                QStringLiteral("Start from scratch with a new chat space using "
                                               "templates.")));
  auto* create = ccwdButton(QStringLiteral("New Chat Space"), KitButton::Kind::filled,
                            QIcon(ccwdGlyph(CcwdGlyph::newFolder, s.onPrimary, 18)), true);
  create->setObjectName(QStringLiteral("WizardNewChatSpace"));
  connect(create, &QAbstractButton::clicked, this, [this] { state_->goToNext(); });
  column->addWidget(create);
  column->addSpacing(20);
  column->addWidget(ccwdDivider());
  column->addSpacing(20);
  column->addWidget(ccwdHeading(QStringLiteral("Chat Space Invite Code"),
                                QStringLiteral("Enter a chat space invite code to join an "
                                               "existing chat space.")));
  auto* field = ccwdField(QStringLiteral("Invite Code"), state_->inviteCode);
  field->setObjectName(QStringLiteral("WizardInviteCode"));
  // Replaces the label that ccwdField put in as the hint. The label already stands above the
  // field, so the hint can show the form of a code.
  field->setPlaceholderText(QStringLiteral("e.g. c81d0f2a-6e47-4b93-a0c2-9f15de73b068"));
  QWidget* labelled = ccwdLabelled(QStringLiteral("Invite Code"), field);
  // Typed text that holds no code says so under the field; an empty field says nothing.
  inviteError_ = StdWidgetz::inputErrorLabel(QStringLiteral("Not an invite code"), labelled);
  inviteError_->setObjectName(QStringLiteral("WizardInviteCodeError"));
  labelled->layout()->addWidget(inviteError_);
  column->addWidget(labelled);
  addInvite_ = ccwdButton(QStringLiteral("Add Chat Space"), KitButton::Kind::filled,
                          QIcon(ccwdGlyph(CcwdGlyph::link, s.onPrimary, 18)), true);
  addInvite_->setObjectName(QStringLiteral("WizardAddChatSpace"));
  // Run once before any typing, since the state may already hold a code from an earlier visit to
  // this page. It needs both the button and the error label, so it comes after both are made.
  showInviteCheck();
  // The text is stored first because refreshBar judges the code held in the state. The page is not
  // rebuilt, so typing goes on undisturbed.
  connect(field, &QLineEdit::textChanged, this, [this](const QString& text) {
    state_->inviteCode = text;
    refreshBar();
  });
  connect(addInvite_, &QAbstractButton::clicked, this, [this] {
    std::shared_ptr<State> st = state_;
    // The code is checked again at the press, so the join does not depend on the button having
    // been disabled in time.
    if (st->isValidInviteCode()) startDetached(st->buttonPressedInviteCodeAddChannel(), {});
  });
  column->addWidget(addInvite_);
  column->addStretch(1);
  return ccwdScrolling(page, QStringLiteral("WizardStep0"));
}

QWidget* ChannelCreationWizardDialog::buildTemplateSelection() {
  const ColorScheme& s = ccwdScheme();
  auto* page = new QWidget;
  QVBoxLayout* column = ccwdPageColumn(page);
  column->addWidget(ccwdHeading(QStringLiteral("Choose a chat style"),
                                QStringLiteral("Select one of the presets to jump-start your chat "
                                               "space setup.")));
  auto* grid = new QGridLayout;
  grid->setSpacing(16);
  std::vector<TileData> tiles;
  // The tiles' callbacks hold the state weakly, so a tile waiting for its deletion does not keep
  // the state alive. A click after the state has gone does nothing.
  std::weak_ptr<State> weak = state_;
  for (const ChatProfileData& p : state_->userProfiles) {
    // The values go in by position: title, icon, subtitle, selected flag, then the callbacks for
    // tap, customise and quick create. The three callbacks have the same shape, so exchanging two
    // of them would still compile.
    tiles.push_back({QString::fromStdString(p.name),
                     QIcon(ccwdGlyph(CcwdGlyph::person, s.primary, 48)),
                     QStringLiteral("Custom profile"), state_->selectedUserProfileId == p.id,
                     [weak, p] {
                       if (auto st = weak.lock()) st->onUserProfileSelected(p);
                     },
                     [weak, p] {
                       if (auto st = weak.lock()) st->onUserProfileTuneTapped(p);
                     },
                     [weak, p] {
                       if (auto st = weak.lock()) st->onUserProfileQuickCreate(p);
                     }});
  }
  // The templates follow the user's own profiles. A profile is matched by its id but a template by
  // its title, so two templates with one title would both be drawn as selected.
  for (const ChannelTemplate& t : state_->templates) {
    tiles.push_back({t.title, channelIcon(t.icon, s.primary, 48), std::nullopt,
                     state_->selectedTemplateTitle == t.title,
                     [weak, t] {
                       if (auto st = weak.lock()) st->onTemplateSelected(t);
                     },
                     [weak, t] {
                       if (auto st = weak.lock()) st->openProfileEditorForTemplate(t);
                     },
                     [weak, t] {
                       if (auto st = weak.lock()) st->onQuickCreateFromTemplate(t);
                     }});
  }
  // Two tiles to a row: the fifth tile, i = 4, goes to row 2, column 0. The profiles and templates
  // run on without a break, so an odd number of profiles puts the first template beside the last
  // profile.
  for (size_t i = 0; i < tiles.size(); ++i)
    grid->addWidget(new TemplateButton(tiles[i]), static_cast<int>(i / 2), static_cast<int>(i % 2));
  column->addLayout(grid);
  column->addStretch(1);
  return ccwdScrolling(page, QStringLiteral("WizardStep1"));
}

QWidget* ChannelCreationWizardDialog::buildTemplateOverviewPage() {
  const ColorScheme& s = ccwdScheme();
  auto* page = new QWidget;
  QVBoxLayout* column = ccwdPageColumn(page);
  const ChannelTemplate* t = state_->selectedTemplateData();
  // Without a selected template the page shows only a hint, and the code below can rely on the
  // pointer.
  if (!t) {
    auto* text = ccwdText(QStringLiteral("Select a chat style to view its highlights."), 15);
    text->setAlignment(Qt::AlignCenter);
    column->addStretch(1);
    column->addWidget(text);
    column->addStretch(1);
    return ccwdScrolling(page, QStringLiteral("WizardStep2"));
  }
  auto* icon = new QLabel;
  icon->setPixmap(channelIconPixmap(t->icon, s.primary, 72));
  icon->setAlignment(Qt::AlignCenter);
  column->addWidget(icon);
  column->addWidget(ccwdText(t->title, 22, 600));
  column->addWidget(ccwdText(t->description, 15, 400, true));
  column->addWidget(ccwdText(QStringLiteral("Key features"), 17, 600));
  for (const QString& feature : t->features) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    // Top alignment keeps the check mark beside the first line when a long feature wraps.
    row->addWidget(ccwdGlyphLabel(CcwdGlyph::checkCircle, s.primary, 20), 0, Qt::AlignTop);
    row->addWidget(ccwdText(feature, 15), 1);
    column->addLayout(row);
  }
  column->addStretch(1);
  return ccwdScrolling(page, QStringLiteral("WizardStep2"));
}

QWidget* ChannelCreationWizardDialog::buildChatProfileEditorPage() {
  auto* page = new QWidget;
  QVBoxLayout* column = ccwdPageColumn(page);
  if (!state_->editedProfile) {
    auto* progress = new QProgressBar;
    // An empty range makes Qt show a busy bar without a percentage. The form replaces it when a
    // new page version or editor key makes syncFromState build this step again.
    progress->setRange(0, 0);
    column->addWidget(progress);
    column->addStretch(1);
    return ccwdScrolling(page, QStringLiteral("WizardStep3"));
  }
  column->addWidget(ccwdHeading(QStringLiteral("Chat Profile"),
                                QStringLiteral("Customise the security and behaviour of this chat "
                                               "space. Changes apply to this channel only.")));
  auto* form = new ChatProfileEditorFormW(*state_->editedProfile, true, true, clock_);
  // From here on the editorResult hook reads this form. The user's edits stay in the form until
  // the state asks for them, unlike the text fields of the other pages, which store each change.
  editor_ = form;
  column->addWidget(form);
  column->addStretch(1);
  return ccwdScrolling(page, QStringLiteral("WizardStep3"));
}

QWidget* ChannelCreationWizardDialog::buildDetailsPage() {
  // One test picks both the wording and the section, so the text about the orchestrator or the
  // pool always fits the list below it.
  const bool ultra = state_->requiresOrchestratorRelay();
  auto* page = new QWidget;
  QVBoxLayout* column = ccwdPageColumn(page);
  column->addWidget(ccwdHeading(
      QStringLiteral("Chat space details"),
      QStringLiteral("Name your chat space and ") +
          (ultra ? QStringLiteral("select the orchestrator that will manage rotating ultra relays.")
                 : QStringLiteral("select the relay pool that will store and forward messages."))));
  auto* field = ccwdField(QStringLiteral("Chat space name"), state_->name);
  field->setObjectName(QStringLiteral("WizardName"));
  // The name is stored as typed, spaces included; the review page trims it for display. refreshBar
  // then decides again whether the step is complete.
  connect(field, &QLineEdit::textChanged, this, [this](const QString& text) {
    state_->name = text;
    refreshBar();
  });
  column->addWidget(ccwdLabelled(QStringLiteral("Chat space name"), field));
  column->addSpacing(8);
  column->addWidget(ultra ? buildOrchestratorSection() : buildRelayPoolSection());
  column->addStretch(1);
  return ccwdScrolling(page, QStringLiteral("WizardStep4"));
}

QWidget* ChannelCreationWizardDialog::buildNoRelayPoolsWarning() {
  QFrame* box =
      ccwdWarningBox(QStringLiteral("WizardNoPools"), QStringLiteral("No relay pools available"),
                     QStringLiteral("You must add a relay pool before creating a channel. "
                                    "A relay pool is the service that will store and "
                                    "forward messages."));
  auto* add = ccwdButton(QStringLiteral("Add Relay Pool"), KitButton::Kind::tonal,
                         kitIcon(KitIcon::add, ccwdScheme().onSecondaryContainer, 18), true);
  add->setObjectName(QStringLiteral("WizardAddRelayPool"));
  // The modal runs detached from the click. When it closes, showAddRelayPoolModal builds this page
  // again, and a pool added meanwhile turns the warning into the drop-down.
  connect(add, &QAbstractButton::clicked, this,
          [this] { startDetached(showAddRelayPoolModal(), {}); });
  // The cast relies on ccwdWarningBox giving its box a vertical layout, so a change of the layout
  // there has to be followed here.
  static_cast<QVBoxLayout*>(box->layout())->addWidget(add);
  return box;
}

QWidget* ChannelCreationWizardDialog::buildRelayPoolSection() {
  const auto pools = state_->pools();
  if (pools.empty()) return buildNoRelayPoolsWarning();
  // Called only while no pool is chosen, so a pick made earlier survives a rebuild. The drop-down
  // below reads the selection after this call.
  if (!state_->selectedPoolDbid) state_->choosePoolLater();
  std::vector<std::pair<QString, int64_t>> items;
  for (const auto& pool : pools)
    items.emplace_back(State::poolLabel(*pool), pool->relayPoolData->dbid);
  return ccwdChoiceSection(
      QStringLiteral("Select Relay Pool"),
      QStringLiteral("A relay pool is the service that will store and forward messages."),
      QStringLiteral("WizardPoolDropdown"), items, state_->selectedPoolDbid, [this](int64_t dbid) {
        // The pools are fetched again at the pick and searched by dbid, since the list may have
        // changed after the page was built. A dbid no longer present selects nothing.
        for (const auto& pool : state_->pools())
          if (pool->relayPoolData->dbid == dbid) state_->selectPool(pool);
        refreshBar();
      });
}

QWidget* ChannelCreationWizardDialog::buildNoOrchestratorsWarning() {
  return ccwdWarningBox(QStringLiteral("WizardNoOrchestrators"),
                        QStringLiteral("No orchestrators available"),
                        QStringLiteral("Ultra secure chats require a relay orchestrator. Add one "
                                       "from Relay settings, then return here."));
}

QWidget* ChannelCreationWizardDialog::buildOrchestratorSection() {
  const auto orchestrators = state_->orchestrators();
  if (orchestrators.empty()) return buildNoOrchestratorsWarning();
  state_->chooseOrchestratorLater();
  std::vector<std::pair<QString, int64_t>> items;
  for (const auto& o : orchestrators) items.emplace_back(State::orchestratorLabel(*o), o->dbid);
  return ccwdChoiceSection(QStringLiteral("Select Orchestrator"),
                           QStringLiteral("Ultra secure chats use an orchestrator to keep a warm "
                                          "relay pool and rotate relays automatically."),
                           QStringLiteral("WizardOrchestratorDropdown"), items,
                           state_->selectedOrchestratorDbid, [this](int64_t dbid) {
                             // Here the dbid alone is the choice, so no lookup of the orchestrator
                             // is needed as there is for a pool.
                             state_->selectedOrchestratorDbid = dbid;
                             refreshBar();
                           });
}

QWidget* ChannelCreationWizardDialog::buildSettingsPage() {
  const ColorScheme& s = ccwdScheme();
  auto* page = new QWidget;
  QVBoxLayout* column = ccwdPageColumn(page);
  column->addWidget(ccwdHeading(QStringLiteral("Chat preferences"),
                                QStringLiteral("Fine-tune how this chat space.")));
  auto* card = new FormCard;
  FormSwitchRow allow = makeFormSwitchRow(QStringLiteral("Allow Notifications"),
                                          QStringLiteral("Notifications are allowed for this "
                                                         "channel"),
                                          state_->allowNotifications);
  allow.toggle->setObjectName(QStringLiteral("WizardAllowNotifications"));
  card->column()->addWidget(allow.row);
  // The rows that depend on "Allow Notifications" share one widget, so that they can be folded and
  // hidden together.
  auto* group = new QWidget;
  group->setObjectName(QStringLiteral("WizardNotifyGroup"));
  auto* groupColumn = new QVBoxLayout(group);
  groupColumn->setContentsMargins(0, 0, 0, 0);
  FormSwitchRow enable = makeFormSwitchRow(QStringLiteral("Enable Notifications"),
                                           QStringLiteral("Send push alerts to members when new "
                                                          "messages arrive."),
                                           state_->enableNotifications);
  enable.toggle->setObjectName(QStringLiteral("WizardEnableNotifications"));
  groupColumn->addWidget(enable.row);
  auto* alias = ccwdField(QStringLiteral("Alias to be used in notifications"), state_->notifyAlias);
  alias->setObjectName(QStringLiteral("WizardNotifyAlias"));
  alias->setEnabled(state_->enableNotifications);
  groupColumn->addWidget(ccwdLabelled(QStringLiteral("Alias to be used in notifications"), alias));
  group->setVisible(state_->allowNotifications);
  card->column()->addWidget(group);
  FormSwitchRow share = makeFormSwitchRow(QStringLiteral("Share Enabled"),
                                          QStringLiteral("Other members can share this chat "
                                                         "space."),
                                          state_->shareEnabled);
  share.toggle->setObjectName(QStringLiteral("WizardShareEnabled"));
  card->column()->addWidget(share.row);
  column->addWidget(card);

  // The group opens and closes over 200 ms (its height follows the animation).
  auto* motion = new AnimationController(kFade, group, clock_);
  connect(motion, &AnimationController::valueChanged, group, [group](double v) {
    // With a natural height of 120 px, a value of 0.5 gives a limit of 60 px. At 1.0 the limit is
    // lifted altogether, so the open group can still grow if its content does.
    group->setMaximumHeight(v >= 1.0 ? QWIDGETSIZE_MAX
                                     : static_cast<int>(v * group->sizeHint().height()));
  });
  // Set after the connection, so the height handler sees the starting value. The page then opens
  // with the group already folded or unfolded, without an animation.
  motion->setValue(state_->allowNotifications ? 1.0 : 0.0);
  // The row structure is a local variable and is gone when the handler runs, so the handler
  // captures the pointer to the switch.
  FormSwitch* enableToggle = enable.toggle;
  connect(allow.toggle, &QAbstractButton::toggled, this,
          [this, group, enableToggle, alias, motion](bool on) {
            // The state goes first because its setter may also change enableNotifications; the
            // switch and the alias field are then set from what the state holds.
            state_->setAllowNotifications(on);
            // If this changes the switch, its own toggled handler runs and writes the same value
            // back to the state, so the two handlers do not chase each other.
            enableToggle->setChecked(state_->enableNotifications);
            alias->setEnabled(state_->enableNotifications);
            // The group has to be visible before it can unfold, but when folding it stays visible
            // until the animation has ended. Hiding it at once would leave nothing to animate.
            if (on) group->show();
            motion->animateTo(on ? 1.0 : 0.0, QEasingCurve(QEasingCurve::InOutCubic), [group, on] {
              if (!on) group->hide();
            });
          });
  connect(enable.toggle, &QAbstractButton::toggled, this, [this, alias](bool on) {
    state_->enableNotifications = on;
    alias->setEnabled(on);
  });
  connect(alias, &QLineEdit::textChanged, this,
          [this](const QString& text) { state_->notifyAlias = text; });
  connect(share.toggle, &QAbstractButton::toggled, this,
          [this](bool on) { state_->shareEnabled = on; });

  // The advanced card edits the profile, so it appears only when there is one. Without it
  // advancedBody_ stays null and setAdvancedOpen returns early.
  if (state_->editedProfile) {
    auto* advanced = new FormCard;
    advanced->setObjectName(QStringLiteral("WizardAdvanced"));
    // The doubled ampersand shows as a single one; Qt would take a lone one in a button text as
    // the mark of a shortcut key.
    auto* head =
        new QPushButton(QStringLiteral("Advanced Settings\nEncryption, media && data retention"));
    head->setObjectName(QStringLiteral("WizardAdvancedToggle"));
    head->setFlat(true);
    head->setCursor(Qt::PointingHandCursor);
    head->setStyleSheet(QStringLiteral("QPushButton { text-align: left; color: %1; font-size: "
                                       "15px; padding: 6px; border: none; }")
                            .arg(s.onSurface.name()));
    advanced->column()->addWidget(head);
    advancedBody_ = new QWidget;
    auto* bodyColumn = new QVBoxLayout(advancedBody_);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    advancedBody_->hide();
    advanced->column()->addWidget(advancedBody_);
    // An existing form means the card is open, so the click asks for the opposite and no separate
    // flag has to be kept in step.
    connect(head, &QPushButton::clicked, this, [this] { setAdvancedOpen(!editor_); });
    column->addWidget(advanced);
  }
  column->addStretch(1);
  return ccwdScrolling(page, QStringLiteral("WizardStep5"));
}

void ChannelCreationWizardDialog::setAdvancedOpen(bool open) {
  if (!advancedBody_ || !state_->editedProfile) return;
  if (open && !editor_) {
    // The form is made on opening, not together with the page. Each opening fills a new form from
    // the state's editedProfile.
    auto* form = new ChatProfileEditorFormW(*state_->editedProfile, false, false, clock_);
    // The page's own "Share Enabled" is the chat space's one switch for sharing.
    form->leaveOutSection(ChatProfileEditorFormW::channel);
    editor_ = form;
    advancedBody_->layout()->addWidget(form);
  } else if (!open && editor_) {
    // The widget is destroyed later, but the pointer is cleared now, so the editorResult hook no
    // longer reads a form that is closing.
    editor_->deleteLater();
    editor_ = nullptr;
  }
  advancedBody_->setVisible(open);
}

QWidget* ChannelCreationWizardDialog::buildReviewPage() {
  const ColorScheme& s = ccwdScheme();
  const State& st = *state_;
  auto* page = new QWidget;
  QVBoxLayout* column = ccwdPageColumn(page);
  column->addWidget(ccwdHeading(QStringLiteral("Review & confirm"),
                                QStringLiteral("Double-check the details before creating your "
                                               "chat space.")));
  auto* card = new FormCard;
  card->setObjectName(QStringLiteral("WizardReview"));
  bool first = true;
  // A divider is placed before each row except the first, so rows can be added or left out without
  // stray lines at the ends. The optional extra widget stands to the right of the value.
  auto row = [&](const QString& title, const QString& value, QWidget* extra = nullptr) {
    if (!first) card->column()->addWidget(ccwdDivider());
    first = false;
    auto* line = new QHBoxLayout;
    line->addWidget(ccwdText(title, 13, 500, true), 0);
    line->addStretch(1);
    auto* shown = ccwdText(value, 14, 500);
    shown->setObjectName(QStringLiteral("WizardReviewValue"));
    shown->setAccessibleName(title);
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(shown, 1);
    if (extra) line->addWidget(extra);
    card->column()->addLayout(line);
  };
  // Trimmed for display, so a name made only of spaces appears as "Missing name" and such a
  // description as not provided.
  const QString name = st.name.trimmed();
  const QString description = st.description.trimmed();
  row(QStringLiteral("Chat Style"),
      st.selectedTemplateTitle.value_or(QStringLiteral("Not selected")));
  // The edited profile's name wins, then the title of the template, then "Default".
  const QString profileName = st.editedProfile
                                  ? QString::fromStdString(st.editedProfile->name)
                                  : st.selectedTemplateTitle.value_or(QStringLiteral("Default"));
  // A profile with zaqCombo 3 reads "Combo 3"; without an edited profile the chip falls back to
  // "Combo 5".
  auto* chip = MyText::label(
      QStringLiteral("Combo ") + QString::number(st.editedProfile ? st.editedProfile->zaqCombo : 5),
      TextStyle(s.onSecondaryContainer, 11, 600));
  chip->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px; padding: 2px 6px;")
                          .arg(s.secondaryContainer.name()));
  row(QStringLiteral("Security Profile"), profileName, chip);
  row(QStringLiteral("Chat space name"), name.isEmpty() ? QStringLiteral("Missing name") : name);
  row(QStringLiteral("Description"),
      description.isEmpty() ? QStringLiteral("No description provided") : description);
  row(QStringLiteral("Allow Notifications"),
      st.allowNotifications ? QStringLiteral("Allowed") : QStringLiteral("Not allowed"));
  // The permission is tested first: with notifications not allowed, the row says disabled even if
  // enableNotifications is still set.
  row(QStringLiteral("Enable Notifications"),
      !st.allowNotifications   ? QStringLiteral("Disabled (notifications not allowed)")
      : st.enableNotifications ? QStringLiteral("Enabled")
                               : QStringLiteral("Disabled"));
  row(QStringLiteral("Access"),
      st.shareEnabled ? QStringLiteral("Share enabled") : QStringLiteral("Share disabled"));
  // The same test as on the details page, so the row names the kind of relay the user was asked to
  // choose there.
  if (st.requiresOrchestratorRelay())
    row(QStringLiteral("Relay Orchestrator"), st.selectedOrchestratorReviewText());
  else
    row(QStringLiteral("Relay Pool"), st.selectedPoolReviewText());
  column->addWidget(card);
  column->addStretch(1);
  return ccwdScrolling(page, QStringLiteral("WizardStep6"));
}

// ---- leaving ----

void ChannelCreationWizardDialog::leave() {
  // Set before the dismissal for the same reason as in the closing hook. Unlike that hook, this
  // way out hands no channel to the caller.
  leaving_ = true;
  ModalHost::dismiss(this);
}

QCoro::Task<bool> ChannelCreationWizardDialog::showExitConfirmation() {
  // The task is passed on as it is, so the question opens with this call. A result of true stands
  // for "Discard"; both callers leave the wizard only then.
  return StdWidgetz::showNoYesDialog(
      this,
      QStringLiteral("You have unsaved choices. If you leave now you will lose your progress."),
      QStringLiteral("Keep"), kDiscardTitle, QStringLiteral("Discard"));
}

QCoro::Task<void> ChannelCreationWizardDialog::handleClosePressed() {
  // Taken before the question opens, because the dialog may be destroyed while the user is still
  // deciding.
  QPointer<ChannelCreationWizardDialog> self(this);
  // On the first step no choices have been made that need a question.
  if (state_->currentStep == 0) {
    leave();
    co_return;
  }
  const bool discard = co_await showExitConfirmation();
  // After the wait the dialog is reached only through the guarded pointer, never through this.
  if (discard && self) self->leave();
}

QCoro::Task<bool> ChannelCreationWizardDialog::onWillPop() {
  if (state_->currentStep == 0) co_return true;
  // Only the local answer is used after the wait, so no guard for the dialog is needed here.
  const bool yes = co_await showExitConfirmation();
  co_return yes;
}

void ChannelCreationWizardDialog::keyPressEvent(QKeyEvent* e) {
  // An embedded wizard leaves Escape to its surroundings, as it has no modal to dismiss. Other
  // keys get Qt's normal handling.
  if (e->key() != Qt::Key_Escape || state_->embedded) {
    QWidget::keyPressEvent(e);
    return;
  }
  // Accepted in every case below, so the key does not travel on to a parent widget and close
  // something else too.
  e->accept();
  if (leaving_) return;
  // With no creation running, Escape leaves at once. During a creation onWillPop decides, which
  // asks the user on every step but the first.
  if (!state_->isCreating) {
    leave();
    return;
  }
  QPointer<ChannelCreationWizardDialog> self(this);
  // The lambda captures nothing and gets what it needs as parameters. A coroutine copies its
  // parameters into its frame, whereas captures would vanish with the temporary lambda at the end
  // of this statement, while the question is still open.
  startDetached(
      [](QPointer<ChannelCreationWizardDialog> me, QCoro::Task<bool> ask) -> QCoro::Task<void> {
        const bool yes = co_await std::move(ask);
        if (yes && me) me->leave();
      }(self, onWillPop()),
      {});
}

QCoro::Task<void> ChannelCreationWizardDialog::showAddRelayPoolModal() {
  QPointer<ChannelCreationWizardDialog> self(this);
  co_await RelayAddW::show(this);
  // The wizard may have been closed while the relay dialog was open, and then there is no page
  // left to refresh.
  if (!self) co_return;
  // The step is unchanged, so only a higher page version makes syncFromState build the page again
  // and read the pools anew. showPage treats this as the same step and starts no new fade. It also
  // happens when no pool was added, and then the warning simply appears again.
  ++self->state_->pageVersion;
  self->syncFromState();
}
