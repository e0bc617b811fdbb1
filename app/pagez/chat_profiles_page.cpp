/*
 * Shows the user's stored chat profiles and the built-in ones as cards, and edits, copies or
 * deletes them through a replaceable set of three asynchronous store functions. A card's button
 * calls back into the page, which lays an editor overlay over itself; the overlay hands the edited
 * profile back and leaves closing to the page. The list is not patched after a save or delete: the
 * page loads again and rebuilds the cards from the answer. Work that waits on the store holds a
 * guarded pointer to the page and tests it before touching the page again, since the page may be
 * destroyed meanwhile.
 */
#include "app/pagez/chat_profiles_page.h"

#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <set>

#include "app/bloc/app_state.h"
#include "app/dialogs/form_cards.h"
#include "app/pagez/diag_page_kit.h"
#include "app/proc/proc_main.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/chat_profile_editor_form_w.h"
#include "app/widgetz/desktop_aware_app_bar.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/relay_card2_w.h"
#include "app/widgetz/safe_area.h"
#include "app/widgetz/std_widgetz.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/data/records/chat_profile_defaults.h"
#include "core/data/records/zaq_data.h"
#include "core/utilz/qlog.h"

namespace {

// Returned by reference so that setLog() can replace the logger itself; being static, it is shared
// by all pages of the process.
std::shared_ptr<LevelLogger>& cppLogger() {
  static std::shared_ptr<LevelLogger> logger = Qlog::logErrorsOnly();
  return logger;
}

// Last stop for an exception that escapes a detached task, which has no caller left to receive it.
void cppDetachedError(const std::string& error) {
  ChatProfilesPage::log().error("[ChatProfilesPage] " + error);
}

// With a null parent the button belongs to nobody until the caller hands it to a widget that
// adopts it.
QToolButton* cppIconButton(const QIcon& icon, const QString& tooltip, const QString& objectName,
                           QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(objectName);
  button->setAutoRaise(true);
  button->setIcon(icon);
  button->setIconSize(QSize(22, 22));
  button->setToolTip(tooltip);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

// ---- ProfileCard ----

ProfileCard::ProfileCard(ChatProfileData profile, bool isBuiltIn, std::function<void()> onEdit,
                         std::function<void()> onDelete, QWidget* parent)
    : QFrame(parent), profile_(std::move(profile)) {
  // The style below selects by this object name, so the background and rounding stay on the card
  // and do not spread to its labels and buttons. Renaming the object means changing the selector
  // too.
  setObjectName(QStringLiteral("ProfileCard"));
  const ColorScheme& cs = ThemeFactory::current().scheme;
  setStyleSheet(QStringLiteral("#ProfileCard { background: %1; border-radius: 12px; }")
                    .arg(cs.surfaceContainerLow.name()));
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(14, 10, 8, 10);
  line->setSpacing(12);

  auto* badge = new QLabel(this);
  badge->setObjectName(QStringLiteral("ProfileBadge"));
  badge->setFixedSize(40, 40);
  badge->setAlignment(Qt::AlignCenter);
  badge->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 20px; }")
                           .arg(cs.primaryContainer.name()));
  badge->setPixmap(relayIconPixmap(isBuiltIn ? RelayIcon::shield : RelayIcon::person,
                                   cs.onPrimaryContainer, 22));
  line->addWidget(badge);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* name = formText(QString::fromStdString(profile_.name), this, 15, false, false);
  name->setObjectName(QStringLiteral("ProfileName"));
  texts->addWidget(name);
  auto* combo = formText(QString::fromStdString(ZAQData::comboLabelShort(profile_.zaqCombo)), this,
                         12, false, true);
  combo->setObjectName(QStringLiteral("ProfileCombo"));
  texts->addWidget(combo);
  // The stretch of 1 gives the texts the spare width and so pushes the chip and the buttons to the
  // right edge.
  line->addLayout(texts, 1);

  if (isBuiltIn) {
    auto* chip = formText(QStringLiteral("Built-in"), this, 11, false, false);
    chip->setObjectName(QStringLiteral("BuiltInChip"));
    chip->setWordWrap(false);
    chip->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px; "
                                       "padding: 2px 8px; }")
                            .arg(cs.secondaryContainer.name(), cs.onSecondaryContainer.name()));
    line->addWidget(chip, 0, Qt::AlignVCenter);
  }
  // Built-in cards keep this button under another tooltip: the page connects it to a copy there,
  // not to editing in place.
  edit_ = cppIconButton(kitIcon(KitIcon::edit, cs.onSurfaceVariant),
                        isBuiltIn ? QStringLiteral("View / copy") : QStringLiteral("Edit profile"),
                        QStringLiteral("ProfileEdit"), this);
  connect(edit_, &QToolButton::clicked, this, [onEdit = std::move(onEdit)] {
    if (onEdit) onEdit();
  });
  line->addWidget(edit_);
  // An empty onDelete means that the card has no delete button. The test comes before the move, so
  // the handler can call its copy without asking again.
  if (onDelete) {
    delete_ =
        cppIconButton(kitIcon(KitIcon::remove, cs.onSurfaceVariant),
                      QStringLiteral("Delete profile"), QStringLiteral("ProfileDelete"), this);
    connect(delete_, &QToolButton::clicked, this, [onDelete = std::move(onDelete)] { onDelete(); });
    line->addWidget(delete_);
  }
}

// ---- ChatProfileEditorOverlay ----

ChatProfileEditorOverlay::ChatProfileEditorOverlay(ChatProfileData profile, bool isNew,
                                                   std::function<void()> onCancel,
                                                   std::function<void(ChatProfileData)> onSave,
                                                   Clock* clock, QWidget* parent)
    : QWidget(parent),
      profile_(std::move(profile)),
      onCancel_(std::move(onCancel)),
      onSave_(std::move(onSave)) {
  setObjectName(QStringLiteral("ChatProfileEditorOverlay"));
  const ColorScheme& cs = ThemeFactory::current().scheme;

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 8, 0, 12);
  column->setSpacing(8);
  auto* handle = new QFrame(content);
  handle->setFixedSize(40, 4);
  handle->setStyleSheet(QStringLiteral("QFrame { background: %1; border-radius: 2px; }")
                            .arg(cs.outlineVariant.name()));
  column->addWidget(handle, 0, Qt::AlignHCenter);
  title_ = formText(isNew ? QStringLiteral("New Profile") : QStringLiteral("Edit Profile"), content,
                    18, true, false);
  title_->setObjectName(QStringLiteral("EditorTitle"));
  column->addWidget(title_, 0, Qt::AlignHCenter);
  auto* divider = new QFrame(content);
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet(QStringLiteral("color: %1;").arg(cs.outlineVariant.name()));
  column->addWidget(divider);

  // The body: the form in a scrolling list.
  auto* inner = new QWidget;
  inner->setObjectName(QStringLiteral("ChatProfileEditorBody"));
  auto* innerColumn = new QVBoxLayout(inner);
  innerColumn->setContentsMargins(16, 16, 16, 32);
  // The form starts from profile_, which the overlay also keeps as the answer of save() should the
  // form be gone.
  form_ = new ChatProfileEditorFormW(profile_, true, true, clock, inner);
  innerColumn->addWidget(form_);
  body_ = new QScrollArea(content);
  body_->setWidgetResizable(true);
  body_->setWidget(inner);
  body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  makeScrollSeeThrough(body_);
  column->addWidget(body_, 1);
  // Watched for layout requests, which is how the overlay learns that the form's height has
  // changed.
  form_->installEventFilter(this);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(6, 0, 6, 0);
  buttons->setSpacing(12);
  KitButton::Look outlined;
  outlined.kind = KitButton::Kind::outlined;
  outlined.foreground = cs.onSurface;
  outlined.border = cs.outline;
  outlined.height = 48;
  KitButton::Look filled;
  filled.kind = KitButton::Kind::filled;
  filled.background = cs.primary;
  filled.foreground = cs.onPrimary;
  filled.height = 48;
  auto* cancel = new KitButton({}, QStringLiteral("Cancel"), outlined, content);
  auto* save = new KitButton({}, QStringLiteral("Save"), filled, content);
  cancel->setObjectName(QStringLiteral("EditorCancel"));
  save->setObjectName(QStringLiteral("EditorSave"));
  // The explicit this-> is needed: inside this function the plain names cancel and save mean the
  // local buttons.
  connect(cancel, &QAbstractButton::clicked, this, [this] { this->cancel(); });
  connect(save, &QAbstractButton::clicked, this, [this] { this->save(); });
  for (KitButton* b : {cancel, save}) {
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    buttons->addWidget(b, 1);
  }
  column->addLayout(buttons);
  cancel_ = cancel;
  save_ = save;

  // The holder stands in no layout of the overlay; place() sets its geometry by hand. It carries
  // the sheet and, under it, the strip for the bottom inset.
  holder_ = new QWidget(this);
  holder_->setObjectName(QStringLiteral("EditorSheetHolder"));
  holder_->setAttribute(Qt::WA_NoMousePropagation);  // taps on the sheet stay there
  auto* holderColumn = new QVBoxLayout(holder_);
  holderColumn->setContentsMargins(0, 0, 0, 0);
  holderColumn->setSpacing(0);
  sheet_ = new StyledSheetContainer(content, std::nullopt, holder_);
  holderColumn->addWidget(sheet_, 1);
  // Read from the parent where there is one, as in place(), which makes the holder taller by the
  // inset so that the strip does not take height from the sheet.
  const int inset = SafeArea::insets(parent ? parent : this).bottom();
  if (inset > 0) {
    auto* strip = new QWidget(holder_);
    strip->setObjectName(QStringLiteral("EditorInsetStrip"));
    strip->setFixedHeight(inset);
    // Without this a plain child widget would not paint the palette's window colour and the dimmed
    // page would show through the strip.
    strip->setAutoFillBackground(true);
    QPalette pal = strip->palette();
    pal.setColor(QPalette::Window, cs.surface);
    strip->setPalette(pal);
    holderColumn->addWidget(strip);
  }
}

// Does nothing while the overlay is disabled, which is how setBusy() keeps a second save from
// starting. The overlay stays open afterwards; the receiver of onSave_ decides when it goes.
void ChatProfileEditorOverlay::save() {
  if (!isEnabled() || !onSave_) return;
  ChatProfileData edited = form_ ? form_->buildResult() : profile_;
  onSave_(std::move(edited));
}

// Also reached by a press beside the sheet. While a save runs the overlay is disabled, so the
// editor cannot be dismissed under it.
void ChatProfileEditorOverlay::cancel() {
  if (!isEnabled() || !onCancel_) return;
  onCancel_();
}

void ChatProfileEditorOverlay::setBusy(bool busy) {
  // The cast holds because the constructor creates sheet_ as a StyledSheetContainer.
  setFormBusyLook(static_cast<StyledSheetContainer*>(sheet_)->content(), busy);
  setEnabled(!busy);
}

// Dims the page behind the sheet: the alpha is 82 in the dark theme (0.32 * 255 = 81.6) and 138 in
// the light one (0.54 * 255 = 137.7).
void ChatProfileEditorOverlay::paintEvent(QPaintEvent*) {
  const bool dark = ThemeFactory::current().brightness == Brightness::dark;
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(std::lround((dark ? 0.32 : 0.54) * 255))));
}

// Only presses outside the sheet arrive here, because the holder stops mouse propagation.
// Accepting the event keeps it from going on to the page below.
void ChatProfileEditorOverlay::mousePressEvent(QMouseEvent* e) {
  e->accept();
  cancel();
}

void ChatProfileEditorOverlay::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  place();
}

// Only observes: the event still goes on to the form. The zero timer puts off place() until the
// event loop runs again, when the form has dealt with the request, and it is dropped if the
// overlay dies first.
bool ChatProfileEditorOverlay::eventFilter(QObject* watched, QEvent* e) {
  // The form grew or shrank (a section opened): the sheet follows. The type is asked first: the
  // events of a form being destroyed (its children leaving) must not reach the typed pointer.
  if (e->type() == QEvent::LayoutRequest && form_ && watched == form_.get())
    QTimer::singleShot(0, this, [this] { place(); });
  return QWidget::eventFilter(watched, e);
}

// Sets the sheet's width, height and position from the overlay's size, the on-screen keyboard, the
// bottom inset and the size hints. It has to run again whenever one of these changes.
void ChatProfileEditorOverlay::place() {
  if (!holder_) return;
  const int keyboard = SafeArea::keyboardHeight(this);
  const int inset = SafeArea::insets(parentWidget() ? parentWidget() : this).bottom();
  // Leaves 16 px on each side until the maximum width is reached: a 360 px overlay gives 328 px at
  // x = 16, provided kMaxWidth is no smaller. The inner max keeps the width from going negative in
  // a very narrow overlay.
  const int width = std::min(StyledSheetContainer::kMaxWidth, std::max(0, this->width() - 32));
  const int maxHeight = static_cast<int>(kMaxHeightShare * (height() - keyboard));
  // As tall as its content (the form at full height), up to the limit; the body scrolls.
  const QWidget* inner = body_->widget();
  // The sheet's hint counts the scroll area at its own modest hint, so that part is swapped for
  // the full height of the scrolled content. With hints of 400 for the sheet, 192 for the scroll
  // area and 700 for the content, the result is 908.
  const int natural = sheet_->layout()->sizeHint().height() - body_->sizeHint().height() +
                      (inner ? inner->sizeHint().height() : 0);
  // A tall keyboard can push maxHeight below 120, and std::clamp is undefined when its upper bound
  // is under the lower one; hence the max.
  const int sheetHeight = std::clamp(natural, 120, std::max(120, maxHeight));
  // The holder's bottom edge rests on the top of the keyboard. With a height of 800, a keyboard of
  // 300, an inset of 34 and a sheet of 400, it starts at y = 66, is 434 tall and ends at 500.
  holder_->setGeometry((this->width() - width) / 2, height() - keyboard - sheetHeight - inset,
                       width, sheetHeight + inset);
}

// ---- ChatProfilesPage ----

ChatProfilesPage::Store ChatProfilesPage::workerStore() {
  // Each function looks the worker up when it is called, so a store made before the worker exists
  // works once it is there. Without a worker the error is thrown inside the coroutine and reaches
  // whoever awaits the task. The lambdas capture nothing, so their coroutines do not depend on the
  // function object staying alive.
  Store s;
  s.load = []() -> QCoro::Task<std::vector<ChatProfileData>> {
    ProcMain* proc = AppState::instance().proc.get();
    if (!proc) throw BgServiceError("No background worker");
    std::vector<ChatProfileData> profiles = co_await proc->getUserChatProfiles();
    co_return profiles;
  };
  s.save = [](ChatProfileData profile) -> QCoro::Task<bool> {
    ProcMain* proc = AppState::instance().proc.get();
    if (!proc) throw BgServiceError("No background worker");
    const bool saved = co_await proc->saveChatProfile(profile);
    co_return saved;
  };
  s.remove = [](std::string id) -> QCoro::Task<bool> {
    ProcMain* proc = AppState::instance().proc.get();
    if (!proc) throw BgServiceError("No background worker");
    const bool removed = co_await proc->deleteChatProfile(std::move(id));
    co_return removed;
  };
  return s;
}

LevelLogger& ChatProfilesPage::log() { return *cppLogger(); }

// Null brings back the errors-only logger, so log() can dereference without a test.
void ChatProfilesPage::setLog(std::shared_ptr<LevelLogger> logger) {
  cppLogger() = logger ? std::move(logger) : Qlog::logErrorsOnly();
}

ChatProfilesPage::ChatProfilesPage(bool isEmbedded, std::function<void()> onClose, Clock* clock,
                                   QWidget* parent, std::optional<Store> store)
    : QWidget(parent),
      isEmbedded_(isEmbedded),
      onClose_(std::move(onClose)),
      clock_(clock),
      store_(store ? std::move(*store) : workerStore()),
      alerts_(this, clock) {
  setObjectName(QStringLiteral("ChatProfilesPage"));
  const ColorScheme& cs = ThemeFactory::current().scheme;

  QList<QWidget*> actions;
  // Only the embedded form has a close button.
  if (isEmbedded_) {
    close_ = cppIconButton(kitIcon(KitIcon::close, diagBarIconColor()), QStringLiteral("Close"),
                           QStringLiteral("ChatProfilesClose"), nullptr);
    connect(close_, &QToolButton::clicked, this, [this] {
      if (onClose_) onClose_();
    });
    actions << close_;
  }
  appBar_ = diagAppBar(this, QStringLiteral("Chat Profiles"), actions);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(appBar_);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("ChatProfilesList"));
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  makeScrollSeeThrough(scroll_);
  column->addWidget(scroll_, 1);

  // The button is left out of the column so that it floats over the list; placeFab() positions it.
  fab_ = new QToolButton(this);
  fab_->setObjectName(QStringLiteral("NewProfileButton"));
  fab_->setToolTip(QStringLiteral("New Profile"));
  fab_->setIcon(kitIcon(KitIcon::add, cs.onPrimaryContainer));
  fab_->setIconSize(QSize(24, 24));
  fab_->setFixedSize(56, 56);
  fab_->setCursor(Qt::PointingHandCursor);
  fab_->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 16px; }")
                          .arg(cs.primaryContainer.name()));
  connect(fab_, &QToolButton::clicked, this, [this] {
    ChatProfileData blank = ChatProfileData::blank();
    // The editor gets a profile with times already filled in; saveEditedProfile() sets both again
    // at the moment of saving.
    blank.createdAt = blank.updatedAt = this->clock().nowMs();
    openEditor(std::move(blank), true);
  });

  // The built-in profiles need no worker, so the first list can show them at once. They must be
  // set before rebuildList() reads them; the user's section shows its empty text until a load
  // answers.
  builtInProfiles_ = ChatProfileDefaults::allBuiltIn();
  rebuildList();
  placeFab();
}

ChatProfilesPage::~ChatProfilesPage() = default;

// The route keeps the bare clock pointer and builds the page from it later, so a clock that is
// passed in must outlive the route and its page. Without a navigator the call logs an error and
// opens nothing.
void ChatProfilesPage::push(QWidget* from, Clock* clock) {
  Navigator* nav = Navigator::of(from);
  if (!nav) {
    log().error("[ChatProfilesPage] no navigator to open the page on");
    return;
  }
  nav->push(Route::standard([clock] { return new ChatProfilesPage(false, {}, clock); },
                            RouteSettings{kRouteName, {}}));
}

Clock& ChatProfilesPage::clock() const { return clock_ ? *clock_ : Clock::system(); }

// The guard makes repeated calls harmless: a second one neither sets up the alerts again nor
// starts another load. An embedded page leaves its alerts_ unused, here and in the other lifecycle
// methods.
void ChatProfilesPage::initState() {
  if (initialised_) return;
  initialised_ = true;
  if (!isEmbedded_) alerts_.initState();
  startLoad();
}

void ChatProfilesPage::didChangeDependencies() {
  if (!isEmbedded_) alerts_.didChangeDependencies();
}

void ChatProfilesPage::onFirstFrame() {
  if (!isEmbedded_) alerts_.onFirstFrame();
}

void ChatProfilesPage::dispose() {
  if (disposed_) return;
  disposed_ = true;
  if (!isEmbedded_) alerts_.dispose();
}

// Starts a load without waiting for it; the callers go on before the list is refreshed.
void ChatProfilesPage::startLoad() { startDetached(loadProfiles(), cppDetachedError); }

// Fetches the user's profiles and rebuilds the list. When the load fails, the profiles already
// shown stay as they are.
QCoro::Task<void> ChatProfilesPage::loadProfiles() {
  builtInProfiles_ = ChatProfileDefaults::allBuiltIn();
  // Numbers the load. If load 1 is still running when a save starts load 2, loadSerial_ is 2 by
  // the time answer 1 arrives, and its ticket of 1 no longer matches.
  const int64_t ticket = ++loadSerial_;
  QPointer<ChatProfilesPage> self(this);
  auto load = store_.load;  // outlives the page while the request runs
  std::vector<ChatProfileData> loaded;
  try {
    loaded = co_await load();
  } catch (const std::exception& e) {
    log().error(std::string("[ChatProfilesPage] load error: ") + e.what());
    co_return;
  }
  // Only the newest load's answer is shown; an older one that arrives late is dropped.
  if (!self || ticket != self->loadSerial_) co_return;
  self->userProfiles_ = std::move(loaded);
  self->rebuildList();
}

// Opens the editor over the page, replacing one that is already open.
void ChatProfilesPage::openEditor(ChatProfileData profile, bool isNew) {
  if (overlay_) {
    overlay_->hide();
    // Deletion waits for the event loop, so a handler of the old overlay that is still on the call
    // stack does not lose its object.
    overlay_->deleteLater();
  }
  // Copied here because the profile is moved into the overlay just below; the order matters.
  editorRequest_ = EditorRequest{profile, isNew};
  saving_ = false;
  QPointer<ChatProfilesPage> self(this);
  overlay_ = new ChatProfileEditorOverlay(
      std::move(profile), isNew,
      [self] {
        if (self) self->closeEditorOverlay();
      },
      [self](ChatProfileData edited) {
        if (self) startDetached(self->saveFromOverlay(std::move(edited)), cppDetachedError);
      },
      clock_, this);
  // The overlay is in no layout, so it is sized here and again in resizeEvent().
  overlay_->setGeometry(rect());
  overlay_->show();
  overlay_->raise();
}

// Built-in profiles are never edited in place: the editor gets a copy with no id, marked as new,
// so that saving gives it an id of its own and leaves the source alone.
void ChatProfilesPage::openCopyEditor(const ChatProfileData& profile) {
  const int64_t now = clock().nowMs();
  ChatProfileData copy = profile;
  copy.id.clear();
  copy.name = nextCopyName(profile.name);
  copy.isBuiltIn = false;
  copy.createdAt = now;
  copy.updatedAt = now;
  openEditor(std::move(copy), true);
}

// Appends " 2" at least once and repeats it while the name is taken by a built-in or a user
// profile: "Tutor" becomes "Tutor 2", and if that exists, "Tutor 2 2". The comparison is exact,
// including case.
std::string ChatProfilesPage::nextCopyName(const std::string& name) const {
  std::set<std::string> taken;
  for (const auto* list : {&builtInProfiles_, &userProfiles_})
    for (const ChatProfileData& p : *list) taken.insert(p.name);
  std::string next = name;
  do {
    next += " 2";
  } while (taken.count(next));
  return next;
}

// Runs one save at a time and keeps the overlay busy until it ends. The editor closes after a
// failed save too, since saveEditedProfile() logs the store's exception and returns normally.
QCoro::Task<void> ChatProfilesPage::saveFromOverlay(ChatProfileData edited) {
  if (saving_ || !editorRequest_) co_return;
  saving_ = true;
  if (overlay_) overlay_->setBusy(true);
  QPointer<ChatProfilesPage> self(this);
  // Read before the wait, because closing the editor resets the request.
  const bool isNew = editorRequest_->isNew;
  co_await saveEditedProfile(std::move(edited), isNew);
  if (!self) co_return;
  self->saving_ = false;
  self->closeEditorOverlay();
}

// Completes the record and stores it. A new profile gets its id from the clock, for example
// "user_1700000000000" at that millisecond; an existing one keeps its id and creation time.
QCoro::Task<void> ChatProfilesPage::saveEditedProfile(ChatProfileData profile, bool isNew) {
  QPointer<ChatProfilesPage> self(this);
  const int64_t now = clock().nowMs();
  if (isNew) {
    profile.id = "user_" + std::to_string(now);
    profile.createdAt = now;
  }
  profile.isBuiltIn = false;
  profile.updatedAt = now;
  // A copy held by the coroutine, so the function being run survives the page.
  auto save = store_.save;
  try {
    // The answer is not looked at: the reload shows what was stored.
    co_await save(std::move(profile));
  } catch (const std::exception& e) {
    log().error(std::string("[ChatProfilesPage] save error: ") + e.what());
  }
  // Runs after a failure as well, so the list goes back to what the store holds.
  if (self) self->startLoad();
}

// Harmless when no editor is open. Clearing overlay_ at once keeps resizeEvent() and placeFab()
// from handling an overlay that is only waiting to be deleted.
void ChatProfilesPage::closeEditorOverlay() {
  editorRequest_.reset();
  if (!overlay_) return;
  overlay_->hide();
  overlay_->deleteLater();
  overlay_ = nullptr;
}

// Takes the profile by value: the card it came from may be rebuilt away while the dialog is open,
// and the id is needed after that.
QCoro::Task<void> ChatProfilesPage::deleteProfile(ChatProfileData profile) {
  QPointer<ChatProfilesPage> self(this);
  const QString message = QStringLiteral("Delete \"") + QString::fromStdString(profile.name) +
                          QStringLiteral("\"? This cannot be undone.");
  const bool confirmed = co_await StdWidgetz::showNoYesDialog(
      this, message, QStringLiteral("Cancel"), QStringLiteral("Delete profile?"),
      QStringLiteral("Delete"));
  if (!self || !confirmed) co_return;
  // Copied only after the page was found alive; from here the removal no longer depends on it. The
  // reload follows whether or not the removal succeeded.
  auto removeProfile = self->store_.remove;
  try {
    co_await removeProfile(profile.id);
  } catch (const std::exception& e) {
    log().error(std::string("[ChatProfilesPage] delete error: ") + e.what());
  }
  if (self) self->startLoad();
}

// The cards come in the order they were created, the user's first and then the built-in ones. The
// list is empty while the scroll area has no content.
QList<ProfileCard*> ChatProfilesPage::cards() const {
  return scroll_->widget() ? scroll_->widget()->findChildren<ProfileCard*>()
                           : QList<ProfileCard*>{};
}

void ChatProfilesPage::rebuildList() {
  // Read before the swap, since setWidget() below deletes the old content; the value is put back
  // on the new one.
  const int scrolled = scroll_->verticalScrollBar()->value();
  const ColorScheme& cs = ThemeFactory::current().scheme;
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("ChatProfilesContent"));
  auto* column = new QVBoxLayout(content);
  // The large bottom margin leaves room under the last card, where the floating button lies over
  // the list.
  column->setContentsMargins(16, 12, 16, 100);
  column->setSpacing(8);
  const auto header = [&](const QString& text) {
    auto* label = formText(text, content, 16, true, false);
    label->setObjectName(QStringLiteral("SectionHeader"));
    column->addWidget(label);
  };
  QPointer<ChatProfilesPage> self(this);

  header(QStringLiteral("My profiles"));
  if (userProfiles_.empty()) {
    auto* empty = formText(QStringLiteral("No custom profiles yet.\nTap + to create one."), content,
                           14, false, true);
    empty->setObjectName(QStringLiteral("NoCustomProfiles"));
    empty->setAlignment(Qt::AlignCenter);
    column->addSpacing(16);
    column->addWidget(empty);
    column->addSpacing(16);
  }
  // The callbacks capture each profile by value: a reference would dangle as soon as a load
  // replaces userProfiles_, while a card or an open dialog may still need it.
  for (const ChatProfileData& p : userProfiles_) {
    column->addWidget(new ProfileCard(
        p, false,
        [self, p] {
          if (self) self->openEditor(p, false);
        },
        [self, p] {
          if (self) startDetached(self->deleteProfile(p), cppDetachedError);
        },
        content));
  }
  column->addSpacing(20);
  if (!builtInProfiles_.empty()) {
    header(QStringLiteral("Built-in profiles"));
    // No delete callback is passed, so these cards have no delete button.
    for (const ChatProfileData& p : builtInProfiles_) {
      column->addWidget(new ProfileCard(
          p, true,
          [self, p] {
            if (self) self->openCopyEditor(p);
          },
          {}, content));
    }
  }
  // Takes up the spare height, so a short list stays at the top instead of spreading out.
  column->addStretch(1);
  scroll_->setWidget(content);  // the previous list goes
  scroll_->verticalScrollBar()->setValue(scrolled);
}

// Puts the button in the bottom right corner above the bottom inset. Raising it would lift it over
// an open editor, so the overlay is raised after it.
void ChatProfilesPage::placeFab() {
  fab_->move(width() - kFabMargin - fab_->width(),
             height() - SafeArea::insets(this).bottom() - kFabMargin - fab_->height());
  fab_->raise();
  if (overlay_) overlay_->raise();
}

void ChatProfilesPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ThemeFactory::current().scaffoldBackground);
}

void ChatProfilesPage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  placeFab();
  if (overlay_) overlay_->setGeometry(rect());
}
