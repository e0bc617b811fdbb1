/*
 * Runs a two-step import: decrypt a picked or preloaded package with a password, then preview the
 * record, name it and confirm. The callbacks in `setup_` do the record-specific work, and the
 * record travels between them as a std::any. Actions change the member state and call redraw(),
 * which rebuilds the content for the step that isPreviewLocked() selects. `busy_` keeps a second
 * action out while a coroutine runs, and `closed_` marks the end of the sheet. After each co_await
 * the sheet may be gone, so the coroutines check a QPointer and `closed_` before touching members.
 */
#include "app/dialogs/png_import_sheet_w.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <stdexcept>

#include "app/bloc/app_state.h"
#include "app/input/text_controller.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/ui_utilz/platform_services.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/relay_card2_w.h"
#include "app/widgetz/std_widgetz.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/detached.h"
#include "core/utilz/qlog.h"
#include "qex_loading_animations/loading_animations.h"

namespace {

// Rethrows the stored exception to get at its type and text. `*out` is set for a std::exception
// alone; otherwise it keeps the caller's null, which tells decrypt() to skip the error mappers.
// Callers must hold `failure` for as long as they use the pointer.
QString pisErrorText(const std::exception_ptr& failure, const std::exception** out) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    *out = &e;
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

}  // namespace

QLabel* pngImportLabel(const QString& text, const TextStyle& style, const QString& objectName) {
  auto* label = MyText::label(text, style);
  label->setWordWrap(true);
  // A QLabel guesses the format by default; names and messages that come from a package or file
  // must appear literally, not as markup.
  label->setTextFormat(Qt::PlainText);
  if (!objectName.isEmpty()) label->setObjectName(objectName);
  return label;
}

QWidget* pngImportNote(const QString& text, const QString& objectName) {
  const ColorScheme& c = ThemeFactory::current().scheme;
  auto* note = new QWidget;
  note->setObjectName(objectName);
  auto* h = new QHBoxLayout(note);
  h->setContentsMargins(8, 8, 8, 8);
  auto* icon = new QLabel;
  icon->setPixmap(relayIconPixmap(RelayIcon::info, c.primary, 18));
  h->addWidget(icon, 0, Qt::AlignTop);
  h->addWidget(pngImportLabel(text, TextStyle{c.onSurfaceVariant, 13}), 1);
  return note;
}

// Extends the standard input box with a help line and a counter. It depends on inputBox()
// providing a label named "InputBoxError" and a QVBoxLayout, as neither is checked here. A
// `maxLength` of 0 hides the counter.
QWidget* pngImportTextField(QWidget* page, const QString& label, TextController* controller,
                            const std::optional<QString>& errorText,
                            const std::optional<QString>& helpText, int maxLength) {
  const ColorScheme& c = ThemeFactory::current().scheme;
  // The error line is always built and hidden while empty, so typing can clear it in place.
  QWidget* box = StdWidgetz::inputBox(page, label, controller, errorText.value_or(QString()),
                                      std::nullopt, 1, 1, std::nullopt);
  auto* error = box->findChild<QLabel*>(QStringLiteral("InputBoxError"));
  error->setTextFormat(Qt::PlainText);
  error->setVisible(errorText.has_value());
  auto* below = new QHBoxLayout;
  below->setContentsMargins(12, 0, 12, 0);
  auto* help = pngImportLabel(helpText.value_or(QString()), TextStyle{c.onSurfaceVariant, 12},
                              QStringLiteral("InputBoxHelp"));
  help->setVisible(helpText.has_value());
  below->addWidget(help, 1);
  auto* counter = MyText::label(QString(), TextStyle{c.onSurfaceVariant, 12});
  counter->setObjectName(QStringLiteral("InputBoxCounter"));
  // A longer text (a long proposed name) is kept and refused on confirm, never cut silently.
  const auto count = [counter, maxLength, c](const QString& text) {
    counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(maxLength));
    MyText::applyStyle(counter,
                       TextStyle{text.size() > maxLength ? c.error : c.onSurfaceVariant, 12});
  };
  count(controller->text());
  counter->setVisible(maxLength > 0);
  below->addWidget(counter, 0, Qt::AlignRight | Qt::AlignTop);
  static_cast<QVBoxLayout*>(box->layout())->addLayout(below);
  // The controller lives longer than the box, which goes away on a redraw. Using the box as
  // context ends the connection with it, so the lambda does not reach deleted labels.
  QObject::connect(controller, &TextController::textChanged, box,
                   [count, error](const QString& text) {
                     count(text);
                     error->hide();
                   });
  return box;
}

// The controllers belong to the sheet and not to the rebuilt content, so typed text survives a
// redraw. The first redraw() comes last because it reads the setup and both controllers.
PngImportSheetW::PngImportSheetW(PngImportSheetSetup setup, QWidget* parent)
    : QWidget(parent),
      setup_(std::move(setup)),
      password_(new TextController(this)),
      name_(new TextController(this)) {
  setObjectName(QStringLiteral("PngImportSheetW"));
  setMaximumWidth(StyledSheetContainer::kMaxWidth);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(10, 16, 10, 16);
  // Typing clears a field's message (its line hides in place; nothing is rebuilt).
  connect(password_, &TextController::textChanged, this, [this] { passwordError_.reset(); });
  connect(name_, &TextController::textChanged, this, [this] { nameError_.reset(); });
  redraw();
}

PngImportSheetW::~PngImportSheetW() = default;

// Changes the existing editor in place, which avoids a rebuild while the user is typing. When no
// password field is shown, just the flag changes, and buildPasswordField() applies it later.
void PngImportSheetW::setObscurePassword(bool on) {
  obscurePassword_ = on;
  if (auto* edit = findChild<QLineEdit*>(QStringLiteral("PngImportPasswordEditor")))
    edit->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal);
}

void PngImportSheetW::setShowHint(bool on) {
  if (busy_) return;
  showHint_ = on;
  redraw();
}

void PngImportSheetW::pickPng() {
  if (busy_ || closed_) return;
  // The copied shared_ptr keeps the service alive for the duration of the call.
  const std::shared_ptr<FilePickerService> picker = PlatformServices::instance().filePicker;
  if (!picker) return;
  QPointer<PngImportSheetW> self(this);
  const std::optional<QString> path =
      picker->pickFile(this, QStringLiteral("Select PNG"), kPngFilter);
  // The sheet can be closed or deleted while the picker is open, so `self` is tested before any
  // member is read. A cancelled pick leaves the earlier selection as it was.
  if (!self || closed_ || !path || path->isEmpty()) return;
  QByteArray bytes;
  QFile file(*path);
  if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
  // A file that cannot be opened and an empty one end in the same message; the previously selected
  // bytes and name stay in place.
  if (bytes.isEmpty()) {
    setFileError(QStringLiteral("Unable to read the selected PNG file"));
    return;
  }
  setSelectedPng(bytes, QFileInfo(*path).fileName());
}

void PngImportSheetW::setSelectedPng(const QByteArray& bytes, const QString& fileName) {
  // Looks at the extension alone, in any case: "A.PNG" passes, "a.jpg" does not. The content is
  // first examined by the decrypt callback.
  if (!fileName.toLower().endsWith(QLatin1String(".png"))) {
    setFileError(QStringLiteral("Select a PNG export image"));
    return;
  }
  pngBytes_ = bytes;
  pngName_ = fileName;
  // Everything derived from the previous file is dropped, so an old record or name cannot be
  // confirmed with the new selection. The typed password stays.
  decrypted_.reset();
  fileError_.reset();
  passwordError_.reset();
  nameError_.reset();
  name_->setText(QString());
  redraw();
}

void PngImportSheetW::setFileError(const QString& text) {
  fileError_ = text;
  redraw();
}

// The button cannot interrupt a running action. closeSheet() has no such check, so the host may
// still close the sheet, and the coroutine finds out through `closed_`.
void PngImportSheetW::cancel() {
  if (busy_) return;
  closeSheet();
}

void PngImportSheetW::closeSheet() {
  if (closed_) return;
  // Set before the callback runs, so a nested call returns at once and a suspended coroutine sees
  // the closed state even if the widget is not deleted yet.
  closed_ = true;
  if (setup_.onClose)
    setup_.onClose();
  else
    ModalHost::dismiss(this);
}

// Checks the input, marks the sheet busy, awaits the matching reader, then either fills in the
// record for the preview or places the error. A preloaded package takes precedence over a picked
// PNG, and the password is used trimmed.
QCoro::Task<void> PngImportSheetW::decrypt() {
  if (busy_ || closed_ || isPreviewLocked()) co_return;
  const QString password = password_->text().trimmed();
  if (!setup_.preloadedBlob && !pngBytes_) {
    setFileError(QStringLiteral("Select a PNG export file"));
    co_return;
  }
  if (password.isEmpty()) {
    passwordError_ = QStringLiteral("Enter the share password");
    redraw();
    co_return;
  }
  if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
    focus->clearFocus();
  // Set before the first suspension; a second click or Enter then stops at the guard on top.
  busy_ = true;
  fileError_.reset();
  passwordError_.reset();
  redraw();

  QPointer<PngImportSheetW> self(this);
  // The configuration outlives a sheet that closes meanwhile.
  const PngImportSheetSetup setup = setup_;
  // A copy held by the coroutine, since the reader may still need the bytes after the sheet and
  // its members are gone.
  const QByteArray input = setup.preloadedBlob ? *setup.preloadedBlob : *pngBytes_;
  std::any record;
  std::exception_ptr failure;
  try {
    if (setup.preloadedBlob) {
      // Lands in the catch below like a reader's own failure, so unless a mapper claims it, the
      // user sees "Import failed: No reader for a preloaded package".
      if (!setup.decryptBlob) throw std::logic_error("No reader for a preloaded package");
      record = co_await setup.decryptBlob(input, password);
    } else {
      record = co_await setup.decryptPng(input, password);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::exception* error = nullptr;
    const QString text = pisErrorText(failure, &error);
    Qlog::log().error("[PngImport] decrypt error: " + text.toStdString());
    if (!self || self->closed_) co_return;
    std::optional<QString> underPassword;
    std::optional<QString> underFile;
    std::optional<QString> alert;
    // An error is placed once: the password mapper is asked first, then the file mapper, and the
    // alert is left for what neither claims. For orchestrators, a RelayPkgFormatError "Bad PNG
    // chunk" passes the first mapper and ends in `fileError_`.
    if (error && setup.passwordErrorText) underPassword = setup.passwordErrorText(*error);
    if (!underPassword && error && setup.fileErrorText) underFile = setup.fileErrorText(*error);
    if (!underPassword && !underFile) {
      if (error && setup.importErrorText) alert = setup.importErrorText(*error);
      GlobalUIAlert::showError(alert.value_or(QStringLiteral("Import failed: ") + text),
                               kErrorAlert);
    }
    self->passwordError_ = underPassword;
    self->fileError_ = underFile;
    self->busy_ = false;
    self->redraw();
    co_return;
  }
  if (!self || self->closed_) co_return;
  self->name_->setText(setup.nameFromRecord ? setup.nameFromRecord(record) : QString());
  self->decrypted_ = record;
  self->nameError_.reset();
  if (setup.onDecrypted) setup.onDecrypted(record);
  // The onDecrypted callback is outside code that may close or delete the sheet, hence the second
  // check before `busy_` is cleared.
  if (!self || self->closed_) co_return;
  self->busy_ = false;
  self->redraw();
}

QCoro::Task<void> PngImportSheetW::confirmImport() {
  if (busy_ || closed_ || !isPreviewLocked()) co_return;
  const QString name = name_->text().trimmed();
  // The length is taken after trimming, so "  ab  " counts as 2. The range in the message is fixed
  // text and has to change together with kNameMin and kNameMax.
  if (name.size() < kNameMin || name.size() > kNameMax) {
    nameError_ = setup_.nameLabel + QStringLiteral(" must be 3–128 characters");
    redraw();
    co_return;
  }
  busy_ = true;
  nameError_.reset();
  redraw();

  QPointer<PngImportSheetW> self(this);
  // Copied so that the callable outlives a sheet that is deleted during the save.
  const auto confirm = setup_.confirm;
  std::exception_ptr failure;
  bool kept = false;
  try {
    // Without a confirm callback nothing is stored and the sheet simply closes as after a success.
    if (confirm) co_await confirm(this, decrypted_, name);
  } catch (const PngImportValidationException&) {
    // The callback throws this type to keep the sheet open for corrections; it is neither logged
    // nor shown as an alert.
    kept = true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure && !kept) {
    if (!self || self->closed_) co_return;
    self->busy_ = false;
    self->closeSheet();
    co_return;
  }
  if (failure) {
    const std::exception* error = nullptr;
    const QString text = pisErrorText(failure, &error);
    Qlog::log().error("[PngImport] confirm error: " + text.toStdString());
    // The log entry is written in either case, while the alert needs an open sheet. A refused
    // orchestrator save reads "Save failed: Failed to save orchestrator".
    if (self && !self->closed_)
      GlobalUIAlert::showError(QStringLiteral("Save failed: ") + text, kErrorAlert);
  }
  if (!self || self->closed_) co_return;
  // Both a validation stop and a failed save arrive here; record and name are kept, so the user
  // can confirm again.
  self->busy_ = false;
  self->redraw();
}

void PngImportSheetW::redraw() {
  if (content_) {
    // The redraw may come from a click on a button inside the old content, so that content is
    // deleted later, not under its own signal handler. Hiding it takes it out of the layout and
    // out of sight until then.
    content_->hide();
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  content_->setObjectName(QStringLiteral("PngImportContent"));
  auto* v = new QVBoxLayout(content_);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(12);
  TextStyle titleStyle = MyText::title(this);
  titleStyle.weight = 700;
  auto* title = pngImportLabel(setup_.title, titleStyle, QStringLiteral("PngImportTitle"));
  v->addWidget(title);
  QWidget* form = buildFormBody();
  if (busy_) {
    auto* fade = new QGraphicsOpacityEffect(form);
    fade->setOpacity(kBusyOpacity);
    form->setGraphicsEffect(fade);
    // The attribute lets mouse events pass by, and disabling the form also shuts out the keyboard.
    // The buttons lie outside the form and are covered by the `busy_` checks.
    form->setAttribute(Qt::WA_TransparentForMouseEvents);
    form->setEnabled(false);
  }
  QWidget* scroll = StdWidgetz::plainScrollArea(form, QStringLiteral("PngImportForm"));
  // The form asks for its own height up to a cap; a taller one scrolls.
  scroll->setMinimumHeight(std::min(form->sizeHint().height(), kFormHeightCap));
  v->addWidget(scroll, 1);
  v->addWidget(buildButtons());
  static_cast<QVBoxLayout*>(layout())->addWidget(content_);
  updateGeometry();
}

// The first step offers the file picker, unless hidden, and the password; the second puts the
// preview above the name and any extra widget below it. Builders return widgets that the layout
// then owns.
QWidget* PngImportSheetW::buildFormBody() {
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("PngImportBody"));
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(12);
  if (!isPreviewLocked()) {
    if (!setup_.hideFilePicker) v->addWidget(buildFilePickerSection());
    v->addWidget(buildPasswordField());
  } else {
    if (setup_.previewBuilder) v->addWidget(setup_.previewBuilder(decrypted_));
    v->addWidget(buildNameField());
    if (setup_.extraBuilder) v->addWidget(setup_.extraBuilder(decrypted_));
  }
  v->addStretch(1);
  return body;
}

QWidget* PngImportSheetW::buildFilePickerSection() {
  const ColorScheme& c = ThemeFactory::current().scheme;
  QPointer<PngImportSheetW> self(this);
  auto* section = new QWidget;
  section->setObjectName(QStringLiteral("PngImportFileSection"));
  auto* v = new QVBoxLayout(section);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  auto* row = new QHBoxLayout;
  auto* pick = StdWidgetz::sheetSecondaryButton(this, relayIcon(RelayIcon::download, c.onSurface),
                                                QStringLiteral("Select PNG"), [self] {
                                                  if (self) self->pickPng();
                                                });
  pick->setObjectName(QStringLiteral("PngImportSelect"));
  row->addWidget(pick, 1);
  auto* info = new QToolButton;
  info->setObjectName(QStringLiteral("PngImportHintToggle"));
  info->setAutoRaise(true);
  info->setIcon(relayIcon(RelayIcon::info, showHint_ ? c.primary : c.onSurfaceVariant));
  info->setToolTip(showHint_ ? QStringLiteral("Hide hint") : QStringLiteral("Show hint"));
  connect(info, &QToolButton::clicked, this, [self] {
    if (self) self->setShowHint(!self->showHint_);
  });
  row->addWidget(info);
  v->addLayout(row);
  if (showHint_) v->addWidget(pngImportNote(setup_.pngHint, QStringLiteral("PngImportHint")));
  if (fileError_)
    v->addWidget(
        pngImportLabel(*fileError_, TextStyle{c.error, 13}, QStringLiteral("PngImportFileError")));
  // Shown independently of the error line: after a failed new pick this still names the file whose
  // bytes decrypt() would use.
  if (pngName_)
    v->addWidget(pngImportLabel(QStringLiteral("Selected: ") + *pngName_,
                                TextStyle{c.onSurfaceVariant, 13},
                                QStringLiteral("PngImportSelected")));
  return section;
}

QWidget* PngImportSheetW::buildPasswordField() {
  const ColorScheme& c = ThemeFactory::current().scheme;
  QPointer<PngImportSheetW> self(this);
  QWidget* box = pngImportTextField(this, QStringLiteral("Share Password"), password_,
                                    passwordError_, std::nullopt, 0);
  box->setObjectName(QStringLiteral("PngImportPassword"));
  auto* editor = box->findChild<QLineEdit*>(QStringLiteral("InputBoxEditor"));
  // setObscurePassword() finds the editor by this name, so the two must match.
  editor->setObjectName(QStringLiteral("PngImportPasswordEditor"));
  // Each rebuild creates a fresh editor, so the echo mode has to be applied again from the flag.
  editor->setEchoMode(obscurePassword_ ? QLineEdit::Password : QLineEdit::Normal);
  QAction* eye =
      editor->addAction(relayIcon(RelayIcon::eye, c.onSurfaceVariant), QLineEdit::TrailingPosition);
  eye->setObjectName(QStringLiteral("PngImportPasswordEye"));
  eye->setToolTip(obscurePassword_ ? QStringLiteral("Show") : QStringLiteral("Hide"));
  // `eye` belongs to the editor and is the sender here, so it exists when the slot runs;
  // setObscurePassword() does not redraw, so it is still there for the tooltip.
  connect(eye, &QAction::triggered, this, [self, eye] {
    if (!self) return;
    self->setObscurePassword(!self->obscurePassword_);
    eye->setToolTip(self->obscurePassword_ ? QStringLiteral("Show") : QStringLiteral("Hide"));
  });
  connect(editor, &QLineEdit::returnPressed, this, [self] {
    if (self) startDetached(self->decrypt(), {});
  });
  return box;
}

QWidget* PngImportSheetW::buildNameField() {
  QWidget* box =
      pngImportTextField(this, setup_.nameLabel, name_, nameError_, setup_.nameHelpText, kNameMax);
  box->setObjectName(QStringLiteral("PngImportName"));
  return box;
}

QWidget* PngImportSheetW::buildButtons() {
  const ColorScheme& c = ThemeFactory::current().scheme;
  QPointer<PngImportSheetW> self(this);
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("PngImportButtons"));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(16);
  auto* cancel = StdWidgetz::sheetSecondaryButton(this, kitIcon(KitIcon::close, c.onSurface),
                                                  QStringLiteral("Cancel"), [self] {
                                                    if (self) self->cancel();
                                                  });
  cancel->setObjectName(QStringLiteral("PngImportCancel"));
  // Fixed at build time so that icon, label and action agree on the step. A late click from an
  // outdated button is refused by the guards of decrypt() and confirmImport().
  const bool second = isPreviewLocked();
  SecondaryButtonOptions options{c.primary, c.onPrimary};
  options.isProcessing = busy_;
  if (busy_) options.processingWidget = LoadingAnimations::stretchedDots(c.onPrimary, 24);
  auto* primary = StdWidgetz::sheetSecondaryButton(
      this, second ? kitIcon(KitIcon::add, c.onPrimary) : relayIcon(RelayIcon::lock, c.onPrimary),
      second ? (setup_.confirmLabel ? setup_.confirmLabel() : QString()) : QStringLiteral("Import"),
      [self, second] {
        if (!self) return;
        // The conditional calls one of the two, so just one coroutine is created and started.
        startDetached(second ? self->confirmImport() : self->decrypt(), {});
      },
      options);
  primary->setObjectName(QStringLiteral("PngImportPrimary"));
  h->addWidget(cancel, 1);
  h->addWidget(primary, 1);
  return row;
}
