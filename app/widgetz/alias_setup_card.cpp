/*
 * Lets the user choose an alias and passes the choice on to be stored. The card shows its options
 * as radio tiles, keeps the current one in selected_, and runs refresh after a change so that
 * buttons and error text agree with it. It leaves through a single callback, with a new record to
 * save or null for no change. The overlay supplies that callback: it starts a coroutine that
 * stores the alias on the channel for the user's own name, or on the member record for someone
 * else's, and then closes.
 */
#include "app/widgetz/alias_setup_card.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/relay_pool_details_popup.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/card_buttons.h"
#include "app/widgetz/kit_icons.h"
#include "core/async/detached.h"
#include "core/async/task_scope.h"
#include "core/data/records/somebody_data.h"
#include "core/utilz/qlog.h"

namespace {

QString ascQ(const std::string& s) { return QString::fromStdString(s); }

QLabel* ascLine(const QString& text, QWidget* parent) {
  auto* l = new QLabel(parent);
  // Set before the text, so a name that looks like markup is shown literally.
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  return l;
}

// One line of text cut with an ellipsis at the label's width.
class AscElidedLabel final : public QLabel {
 public:
  AscElidedLabel(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text)) {
    setTextFormat(Qt::PlainText);
    setMinimumWidth(40);
    // With an ignored width the text does not ask the layout for room, so shortening it on a
    // resize cannot set off another change of width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setText(full_);
  }
  const QString& fullText() const { return full_; }
  void setFullText(QString text) {
    full_ = std::move(text);
    elide();
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    elide();
  }

 private:
  // Cuts from full_ each time, because text that was already shortened could not grow back when
  // the label widens.
  void elide() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width()))); }
  QString full_;
};

const char* ascOptionName(AliasOption o) {
  switch (o) {
    case AliasOption::dropdown:
      return "dropdown";
    case AliasOption::input:
      return "input";
    case AliasOption::random:
      return "random";
    case AliasOption::cuid:
      return "cuid";
  }
  return "";
}

}  // namespace

bool AliasSetupCard::aliasValid(const QString& text) {
  // Counts UTF-16 units after trimming, so blanks alone give 0 and are refused, while "  ab "
  // counts as 2.
  const qsizetype n = text.trimmed().size();
  return n >= 1 && n <= kMaxUnits;
}

// A high surrogate is kept only with the low one right after it, and the pair is copied in one
// step. A half on its own is dropped: "a", a lone high surrogate and "b" become "ab".
QString AliasSetupCard::dropLoneSurrogates(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.isHighSurrogate()) {
      if (i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        out.append(c);
        out.append(text[++i]);
      }
    } else if (!c.isLowSurrogate()) {
      out.append(c);
    }
  }
  return out;
}

// Builds either the user's own alias card (showAliasOptions) or the card for another member.
// `member` must not be null, since it is read throughout. The selected_ initialiser reads
// existing_, so existing_ has to be declared before it in the class. While the widgets are being
// made refresh does nothing; the closing setSelectedOption brings them all into line.
AliasSetupCard::AliasSetupCard(std::string uuid, std::shared_ptr<SomebodyStateUI> member,
                               OnSave onSave, int maxWidth, bool showAliasOptions,
                               QStringList existingAliases, bool cannotClose, QWidget* parent)
    : QWidget(parent),
      uuid_(std::move(uuid)),
      member_(std::move(member)),
      onSave_(std::move(onSave)),
      own_(showAliasOptions),
      existing_(std::move(existingAliases)),
      cannotClose_(cannotClose),
      editing_(showAliasOptions),
      selected_(showAliasOptions && !existing_.isEmpty() ? AliasOption::dropdown
                                                         : AliasOption::input),
      suggested_(ascQ(SomebodyData::getRandoAlias())) {
  setObjectName(QStringLiteral("alias-setup-card"));
  setAttribute(Qt::WA_StyledBackground, true);
  const ColorScheme& cs = ThemeFactory::current().scheme;
  setStyleSheet(QStringLiteral("#alias-setup-card { background: %1; border-radius: 12px; "
                               "border: 1px solid %2; }")
                    .arg(cs.surfaceContainerHigh.name(), cs.outlineVariant.name()));
  setMaximumWidth(maxWidth);
  // The combo box also starts on its first entry, so the stored value matches what is shown before
  // the user picks anything.
  if (!existing_.isEmpty()) selectedDropdown_ = existing_.front();

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  auto* body = new QWidget;
  body_ = body;
  body->setObjectName(QStringLiteral("alias-card-body"));
  body->setStyleSheet(QStringLiteral("#alias-card-body { background: transparent; }"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(0);
  scroll->setWidget(body);
  outer->addWidget(scroll);

  // Header: avatar, title, close.
  auto* header = new QHBoxLayout;
  header->setSpacing(0);
  auto* avatar = new QLabel(body);
  avatar->setPixmap(kitIconPixmap(cs.onPrimaryContainer, 48, [](QPainter& p) {
    p.drawEllipse(QRectF(8, 4, 8, 8));
    // QPainter measures arcs in sixteenths of a degree, so 180 * 16 is a half circle.
    p.drawArc(QRectF(4, 13, 16, 14), 0, 180 * 16);
  }));
  avatar->setFixedSize(48, 48);
  avatar->setAlignment(Qt::AlignCenter);
  avatar->setStyleSheet(
      QStringLiteral("background: %1; border-radius: 24px;").arg(cs.primaryContainer.name()));
  header->addWidget(avatar);
  header->addSpacing(12);
  auto* title = ascLine(QStringLiteral("Set Alias"), body);
  QFont tf = title->font();
  tf.setPixelSize(16);
  tf.setWeight(QFont::Medium);
  title->setFont(tf);
  header->addWidget(title);
  header->addStretch(1);
  if (!cannotClose_) {
    auto* x = new QToolButton(body);
    x->setObjectName(QStringLiteral("alias-close-icon"));
    x->setIcon(kitIcon(KitIcon::close, cs.onSurface));
    x->setToolTip(QStringLiteral("Close"));
    x->setAutoRaise(true);
    connect(x, &QToolButton::clicked, this, [this] {
      if (canExit()) onSave_(nullptr);
    });
    closeIcon_ = x;
    header->addWidget(x);
  }
  column->addLayout(header);
  column->addSpacing(8);

  group_ = new QButtonGroup(this);
  group_->setExclusive(true);

  field_ = new QLineEdit(body);
  field_->setObjectName(QStringLiteral("alias-field"));
  field_->setPlaceholderText(QStringLiteral("Alias"));
  field_->setMaxLength(kMaxUnits);
  // Filled before textChanged is connected, so the handler does not run for this text and the
  // counter is set by hand further down.
  field_->setText(own_ ? ascQ(member_->displayName())
                       : ascQ(member_->alias2.value_or(std::string())));
  field_->installEventFilter(this);
  auto* counter = ascLine(QString(), body);
  counter->setObjectName(QStringLiteral("alias-counter"));
  error_ = ascLine(QStringLiteral("Alias can be 1-128 characters"), body);
  error_->setObjectName(QStringLiteral("alias-error"));
  error_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(cs.error.name()));
  auto* inputBox = new QWidget(body);
  auto* inputCol = new QVBoxLayout(inputBox);
  inputCol->setContentsMargins(0, 0, 0, 0);
  inputCol->setSpacing(2);
  inputCol->addWidget(field_);
  auto* under = new QHBoxLayout;
  under->addWidget(error_, 1);
  under->addWidget(counter, 0, Qt::AlignRight);
  inputCol->addLayout(under);
  counter->setStyleSheet(QStringLiteral("font-size: 11px;"));
  connect(field_, &QLineEdit::textChanged, this, [this, counter](const QString& text) {
    // A paste cut at the limit may leave half of a surrogate pair behind.
    const QString whole = dropLoneSurrogates(text);
    if (whole != text) {
      const int cursor = std::min<int>(field_->cursorPosition(), static_cast<int>(whole.size()));
      // This emits textChanged again with the repaired text. That nested run updates the counter
      // and the buttons, so the outer one just returns; a repaired text passes unchanged, which
      // ends the recursion. setText moves the cursor to the end, so its position is put back
      // afterwards.
      field_->setText(whole);
      field_->setCursorPosition(cursor);
      return;
    }
    counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(kMaxUnits));
    refresh();
  });
  counter->setText(QStringLiteral("%1/%2").arg(field_->text().size()).arg(kMaxUnits));

  if (own_) {
    // Without existing aliases there is no dropdown tile, which is why selected_ then starts on
    // input.
    if (!existing_.isEmpty()) {
      auto* drop = new QWidget(body);
      auto* dl = new QVBoxLayout(drop);
      dl->setContentsMargins(0, 0, 0, 0);
      dl->setSpacing(2);
      auto* label = ascLine(QStringLiteral("Use existing alias"), drop);
      label->setStyleSheet(QStringLiteral("font-size: 12px;"));
      auto* combo = new QComboBox(drop);
      combo->setObjectName(QStringLiteral("alias-dropdown"));
      combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
      combo->setMinimumContentsLength(8);
      combo->setStyleSheet(QStringLiteral("QComboBox { color: %1; background: %2; }")
                               .arg(cs.onSurface.name(), cs.surface.name()));
      for (const QString& a : existing_) combo->addItem(a);
      // activated fires for a choice by the user, not while the list is filled. Picking an entry
      // also moves the radio selection to this tile.
      connect(combo, &QComboBox::activated, this, [this, combo](int index) {
        selectedDropdown_ = combo->itemText(index);
        setSelectedOption(AliasOption::dropdown);
      });
      dl->addWidget(label);
      dl->addWidget(combo);
      column->addWidget(tile(AliasOption::dropdown, drop));
    }
    column->addWidget(tile(AliasOption::input, inputBox));
    auto* rnd = new QWidget(body);
    auto* rl = new QHBoxLayout(rnd);
    rl->setContentsMargins(0, 0, 0, 0);
    suggestedLabel_ = ascLine(suggested_, rnd);
    suggestedLabel_->setObjectName(QStringLiteral("alias-suggested"));
    rl->addWidget(suggestedLabel_, 1);
    auto* regen = new QToolButton(rnd);
    regen->setObjectName(QStringLiteral("alias-regenerate"));
    regen->setToolTip(QStringLiteral("Regenerate"));
    regen->setAutoRaise(true);
    regen->setIcon(kitIconPixmap(cs.onSurface, 20, [](QPainter& p) {
      p.drawArc(QRectF(5, 5, 14, 14), 60 * 16, 290 * 16);
      p.drawLine(QPointF(16, 3), QPointF(16.5, 7.5));
      p.drawLine(QPointF(16.5, 7.5), QPointF(12, 8));
    }));
    // Draws a new suggestion but leaves the selected option as it is.
    connect(regen, &QToolButton::clicked, this, [this] {
      suggested_ = ascQ(SomebodyData::getRandoAlias());
      suggestedLabel_->setText(suggested_);
      refresh();
    });
    rl->addWidget(regen);
    column->addWidget(tile(AliasOption::random, rnd));
    column->addWidget(tile(AliasOption::cuid, new AscElidedLabel(ascQ(uuid_), body)));
  } else {
    // For another member the dropdown option has no list: it shows the member's own alias, the
    // same value dropdownValue returns in this mode.
    auto* own = new AscElidedLabel(ascQ(member_->alias.value_or(std::string())), body);
    own->setObjectName(QStringLiteral("alias-member-own"));
    column->addWidget(tile(AliasOption::dropdown, own));
    column->addWidget(tile(AliasOption::input, inputBox));
  }

  column->addSpacing(8);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  // Captures the constructor's locals by reference, so it must not outlive the constructor; the
  // click handler owns its moved copy of `act`.
  const auto button = [&](const char* name, const QString& label, std::function<void()> act) {
    auto* b = new CardButton(
        label == QStringLiteral("Save") ? CardButton::Kind::tonal : CardButton::Kind::text, label,
        body);
    b->setObjectName(QString::fromLatin1(name));
    connect(b, &QAbstractButton::clicked, this, [act = std::move(act)] { act(); });
    buttons->addWidget(b);
    return b;
  };
  close_ = button("alias-close", QStringLiteral("Close"), [this] {
    if (canExit()) onSave_(nullptr);
  });
  cancel_ = button("alias-cancel", QStringLiteral("Cancel"), [this] { cancel(); });
  // Has to be the last of the three buttons, because refresh takes a set save_ as the sign that
  // close_ and cancel_ exist too.
  save_ = button("alias-save", QStringLiteral("Save"), [this] { submit(); });
  column->addLayout(buttons);
  column->addStretch(1);

  // idClicked reports clicks only, so the setChecked call in setSelectedOption does not come back
  // here.
  connect(group_, &QButtonGroup::idClicked, this,
          [this](int id) { setSelectedOption(static_cast<AliasOption>(id)); });
  setSelectedOption(selected_);
}

AliasSetupCard::~AliasSetupCard() {
  // The field is a child widget, deleted by the base class after this card's own members are gone,
  // so it is detached from the filter first.
  if (field_) field_->removeEventFilter(this);
}

QSize AliasSetupCard::sizeHint() const {
  // At most 80% of the window's height: in a window 600 high a body of 700 is held to 480 and the
  // scroll area takes over. A limit of 0 is ignored and the content height is used.
  const int limit = static_cast<int>(window()->height() * 0.8);
  const int h = body_->sizeHint().height() + 2;
  return {maximumWidth(), limit > 0 ? std::min(h, limit) : h};
}

// Puts a radio button in front of `title`. The new row takes over the title's parent and then
// becomes its parent, so the title must arrive with one already set. group_ must exist by now; the
// option's enum value becomes the button id, which is cast back when the button is clicked.
QWidget* AliasSetupCard::tile(AliasOption option, QWidget* title) {
  auto* row = new QWidget(title->parentWidget());
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(0, 4, 0, 4);
  auto* radio = new QRadioButton(row);
  radio->setObjectName(QStringLiteral("alias-option-") + QLatin1String(ascOptionName(option)));
  group_->addButton(radio, static_cast<int>(option));
  l->addWidget(radio, 0, Qt::AlignVCenter);
  title->setParent(row);
  l->addWidget(title, 1);
  return row;
}

void AliasSetupCard::setSelectedOption(AliasOption option) {
  selected_ = option;
  // Not every option has a tile in each mode, so the lookup may find nothing.
  if (auto* b = group_->button(static_cast<int>(option))) b->setChecked(true);
  refresh();
}

std::optional<QString> AliasSetupCard::dropdownValue() const {
  if (own_) return selectedDropdown_;
  if (member_->alias) return ascQ(*member_->alias);
  return std::nullopt;
}

QString AliasSetupCard::currentName() const { return ascQ(member_->displayName()); }

bool AliasSetupCard::canSave() const {
  // Only typed text is checked here; the other options do not depend on the field, even if it
  // holds something invalid.
  return selected_ != AliasOption::input || aliasValid(field_->text());
}

bool AliasSetupCard::canExit() const {
  // Someone who already has a name may leave at any time. Otherwise the selected option must offer
  // one: with no name and only blanks in the field, Close and Cancel stay disabled.
  if (!currentName().isEmpty()) return true;
  switch (selected_) {
    case AliasOption::random:
    case AliasOption::cuid:
      return true;
    case AliasOption::input:
      return aliasValid(field_->text());
    case AliasOption::dropdown:
      return dropdownValue().has_value();
  }
  return false;
}

void AliasSetupCard::refresh() {
  if (!save_) return;  // still building
  const QString text = field_->text();
  // An empty field shows no error, only a disabled Save when input is selected; a field of blanks
  // shows both.
  error_->setVisible(!text.isEmpty() && !aliasValid(text));
  const bool exit = canExit();
  if (closeIcon_) closeIcon_->setEnabled(exit);
  // Three layouts come out of this: Save alone when the card cannot be closed, Save with Cancel
  // for one's own alias or while editing, and Close alone when merely looking at another member.
  const bool pair = !cannotClose_ && (own_ || editing_);
  save_->setVisible(cannotClose_ || pair);
  cancel_->setVisible(pair);
  close_->setVisible(!cannotClose_ && !pair);
  save_->setEnabled(canSave());
  cancel_->setEnabled(exit);
  close_->setEnabled(exit);
}

bool AliasSetupCard::eventFilter(QObject* watched, QEvent* e) {
  if (watched == field_ && e->type() == QEvent::FocusIn) {
    // Entering the field switches another member's card from Close to Save and Cancel, and selects
    // the input tile.
    editing_ = true;
    setSelectedOption(AliasOption::input);
  }
  if (watched == field_ && e->type() == QEvent::ShortcutOverride) {
    // A blank typed into the field stays there; nothing around it takes the key.
    auto* key = static_cast<QKeyEvent*>(e);
    // Accepting a ShortcutOverride makes Qt deliver the key to the field as an ordinary key press
    // instead of triggering a shortcut. The event is not swallowed here.
    if (key->key() == Qt::Key_Space) e->accept();
  }
  return QWidget::eventFilter(watched, e);
}

void AliasSetupCard::setBusy(bool busy) {
  // submit and cancel test this flag themselves, so they also stop when called by something other
  // than a button.
  busy_ = busy;
  // Half opacity, and no control takes input: a second "Save" cannot send a second alias.
  relaySheetBusy(body_, busy);
  body_->setEnabled(!busy);
}

void AliasSetupCard::cancel() {
  if (busy_ || !canExit()) return;
  // One's own card is left through the callback. For another member the card stays open and goes
  // back to the viewing state.
  if (own_) {
    onSave_(nullptr);
    return;
  }
  editing_ = false;
  field_->setText(currentName());
  field_->clearFocus();
  // Needed even after setText, which emits nothing when the text was already the same and would
  // leave Save and Cancel showing.
  refresh();
}

// Turns the selected option into one string and sends it as a new record with the card's uuid.
// Input that fails the check, or a dropdown without a value, returns without calling back. Typed
// text is trimmed, so " Bob " is saved as "Bob".
void AliasSetupCard::submit() {
  if (busy_) return;
  QString value;
  switch (selected_) {
    case AliasOption::random:
      value = suggested_;
      break;
    case AliasOption::cuid:
      value = ascQ(uuid_);
      break;
    case AliasOption::input:
      if (!aliasValid(field_->text())) return;
      value = field_->text().trimmed();
      break;
    case AliasOption::dropdown: {
      const auto v = dropdownValue();
      if (!v) return;
      value = *v;
      break;
    }
  }
  // Kept last, since the callback can close the overlay around this card before it returns.
  onSave_(std::make_shared<SomebodyStateUI>(uuid_, value.toStdString()));
}

// ---- ChatColumnOverlayAlias ----

QStringList ChatColumnOverlayAlias::collectExistingAliases(
    const std::vector<std::shared_ptr<ChannelStateUI>>& channels) {
  QStringList out;
  for (const auto& c : channels) {
    if (!c || !c->me || !c->me->hasAlias()) continue;
    // alias2 wins over alias when both are set. Reading alias otherwise relies on the hasAlias
    // check above.
    const QString a = ascQ(c->me->alias2 ? *c->me->alias2 : *c->me->alias);
    if (!out.contains(a)) out << a;
  }
  // Upper case sorts before lower case: "bob", "Al", "bob" give "Al", "bob". The first entry
  // becomes the card's initial dropdown choice.
  std::sort(out.begin(), out.end());  // QString order: UTF-16 code units
  return out;
}

// `channel` must not be null, because save reads its dbid. The fallback for member_ reads
// channel_, so channel_ has to be declared first in the class.
ChatColumnOverlayAlias::ChatColumnOverlayAlias(std::shared_ptr<ChannelStateUI> channel,
                                               bool cannotClose, std::function<void()> onForget,
                                               std::function<void()> onClose, bool showAliasOptions,
                                               std::shared_ptr<SomebodyStateUI> somebody,
                                               int windowWidth, QWidget* parent)
    : QWidget(parent),
      channel_(std::move(channel)),
      member_(somebody ? std::move(somebody) : channel_->me),
      own_(showAliasOptions),
      onForget_(std::move(onForget)),
      onClose_(std::move(onClose)) {
  setObjectName(QStringLiteral("alias-overlay"));
  // The card and save both dereference the member, so a blank record stands in when neither source
  // has one.
  if (!member_) member_ = SomebodyStateUI::blank();
  // A window 400 wide allows at most 380, and kMaxWidth caps wider ones.
  const int width = std::min(kMaxWidth, static_cast<int>(windowWidth * 0.95));
  setMaximumWidth(width);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  QPointer<ChatColumnOverlayAlias> self(this);
  card_ = new AliasSetupCard(
      member_->uuid, member_,
      [self](std::shared_ptr<SomebodyStateUI> result) {
        // The card's callback holds only a weak pointer, so a result that arrives after the
        // overlay is gone is dropped.
        if (self)
          startDetached(self->save(std::move(result)), [](const std::string& error) {
            Qlog::log().error("[ChatColumnOverlayAlias] " + error);
          });
      },
      width, showAliasOptions,
      showAliasOptions
          ? collectExistingAliases(AppState::instance().connectionState.channelStates())
          : QStringList(),
      cannotClose, this);
  l->addWidget(card_);
}

QSize ChatColumnOverlayAlias::sizeHint() const {
  return {maximumWidth(), card_->sizeHint().height()};
}

// A null result skips both branches and just closes. One's own alias waits for the store, while a
// member's alias is set without suspending. Unless an exception escapes or the overlay disappears,
// the run ends with onClose and then onForget.
QCoro::Task<void> ChatColumnOverlayAlias::save(std::shared_ptr<SomebodyStateUI> result) {
  QPointer<ChatColumnOverlayAlias> self(this);
  // Copies: the overlay may be gone when the store answers.
  const auto channel = channel_;
  const auto member = member_;
  const auto onClose = onClose_;
  const auto onForget = onForget_;
  if (result && own_) {
    // The card is busy until the store has answered (the overlay then closes).
    card_->setBusy(true);
    Qlog::log().info("[ChatColumnOverlayAlias] setting alias " + result->toString() +
                     " for channel " + std::to_string(channel->dbid));
    try {
      // The widget may be destroyed during this wait, so the code after it uses the local copies
      // and does not touch members.
      co_await AppActionsUI::setChannelAlias(channel, result);
    } catch (const TaskScopeClosed&) {
      // Passed on instead of being treated as a failed save, so neither closing callback runs in
      // this case.
      throw;
    } catch (const std::exception& e) {
      // Other failures are only logged; the run carries on and the overlay closes as it does after
      // a success.
      Qlog::log().error(std::string("[ChatColumnOverlayAlias] setChannelAlias failed: ") +
                        e.what());
    }
    Qlog::log().info("[ChatColumnOverlayAlias] After setChannelAlias: channel.me.alias = " +
                     (channel->me ? channel->me->toString() : std::string("null")));
  } else if (result) {
    Qlog::log().info("[ChatColumnOverlayAlias] setting alias2 " + result->toString() +
                     " for user " + member->uuid + " in channel " + std::to_string(channel->dbid));
    // Changes the shared record in place, so every holder of this member sees the new name. It
    // must be set before setDisplayAlias receives the member.
    member->alias2 = result->displayName();
    AppActionsUI::setDisplayAlias(channel, member);
  }
  // If the overlay was destroyed during the wait, the callbacks are skipped.
  if (!self) co_return;
  // onClose may delete the overlay, so onForget is also called from a local copy.
  if (onClose) onClose();
  if (onForget) onForget();
}
