/*
 * Shows a window for a list of files and carries out what its buttons ask. shareFiles builds the
 * window, hands it to the presenter or runs it modally, and destroys it afterwards. The buttons
 * call the static copyToClipboard and openFiles with their own copy of the paths, so these work
 * without the service object. Copy closes the window in any case, Open only when every file was
 * opened.
 */
#include "app/ui_utilz/attachment_share_sheet.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QMimeDatabase>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "core/utilz/qlog.h"

namespace {

// A copy made for sharing is at most this large when copied as text.
constexpr qint64 kAssMaxTextBytes = 4 * 1024 * 1024;

// The name a copy was given by the worker ("<ms>_<name>") without its time prefix.
QString assShownName(const QString& path) {
  // Only an all-digit run before the first underscore is cut: "1712_my_photo.png" becomes
  // "my_photo.png", while "my_photo.png" and "_a.png" stay whole.
  const QString name = QFileInfo(path).fileName();
  const qsizetype cut = name.indexOf(QLatin1Char('_'));
  bool digits = cut > 0;
  for (qsizetype i = 0; digits && i < cut; ++i) digits = name[i].isDigit();
  return digits ? name.mid(cut + 1) : name;
}

}  // namespace

AttachmentShareSheet::AttachmentShareSheet(std::function<void(QDialog*)> present)
    : present_(std::move(present)) {}

QDialog* AttachmentShareSheet::build(const QStringList& paths, const QString& title) {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  // Made without a parent, so the caller must delete it; the labels and buttons are its children
  // and go with it.
  auto* dialog = new QDialog;
  dialog->setObjectName(QStringLiteral("share-sheet"));
  dialog->setWindowTitle(title);
  // The selector names the window alone, so the background rule is not inherited by the labels and
  // buttons.
  dialog->setStyleSheet(QStringLiteral("#share-sheet { background: %1; }").arg(cs.surface.name()));
  auto* col = new QVBoxLayout(dialog);
  col->setContentsMargins(20, 18, 20, 16);
  col->setSpacing(8);
  auto* head = new QLabel(dialog);
  head->setTextFormat(Qt::PlainText);
  head->setText(title);
  head->setObjectName(QStringLiteral("share-title"));
  head->setStyleSheet(
      QStringLiteral("font-size: 18px; font-weight: bold; color: %1;").arg(cs.onSurface.name()));
  col->addWidget(head);
  for (const QString& path : paths) {
    auto* line = new QLabel(dialog);
    // A file name may contain markup; as plain text it is shown letter for letter instead of being
    // rendered.
    line->setTextFormat(Qt::PlainText);
    line->setObjectName(QStringLiteral("share-file"));
    line->setText(QStringLiteral("\U0001F4C4  ") + assShownName(path));
    line->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(cs.onSurface.name()));
    col->addWidget(line);
  }
  auto* row = new QHBoxLayout;
  auto* copy = new QPushButton(QStringLiteral("Copy"), dialog);
  copy->setObjectName(QStringLiteral("share-copy"));
  auto* open = new QPushButton(QStringLiteral("Open"), dialog);
  open->setObjectName(QStringLiteral("share-open"));
  auto* close = new QPushButton(QStringLiteral("Close"), dialog);
  close->setObjectName(QStringLiteral("share-close"));
  QObject::connect(copy, &QPushButton::clicked, dialog, [paths, dialog] {
    copyToClipboard(paths);
    dialog->accept();
  });
  // On failure the window stays open, so the user can still choose Copy.
  QObject::connect(open, &QPushButton::clicked, dialog, [paths, dialog] {
    if (openFiles(paths)) dialog->accept();
  });
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
  row->addWidget(copy);
  row->addWidget(open);
  row->addStretch(1);
  row->addWidget(close);
  col->addLayout(row);
  dialog->setMinimumWidth(320);
  return dialog;
}

void AttachmentShareSheet::copyToClipboard(const QStringList& paths) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return;
  if (paths.size() == 1) {
    const QString& path = paths.front();
    // The type comes from the file's bytes, not its name, so a picture with a wrong extension is
    // still copied as a picture.
    const QString mime = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchContent).name();
    if (mime.startsWith(QLatin1String("image/"))) {
      const QImage image(path);
      // An image that cannot be decoded falls through to the file list below, as does a text file
      // that is too large or cannot be read.
      if (!image.isNull()) {
        clipboard->setImage(image);
        return;
      }
    }
    if (mime.startsWith(QLatin1String("text/")) && QFileInfo(path).size() <= kAssMaxTextBytes) {
      QFile file(path);
      if (file.open(QIODevice::ReadOnly)) {
        clipboard->setText(QString::fromUtf8(file.readAll()));
        return;
      }
    }
  }
  auto* data = new QMimeData;
  QList<QUrl> urls;
  // A file URL needs a full path, so relative paths are resolved against the working directory
  // first.
  for (const QString& path : paths) urls << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
  data->setUrls(urls);
  // The clipboard takes ownership of the data object.
  clipboard->setMimeData(data);
}

bool AttachmentShareSheet::openFiles(const QStringList& paths) {
  auto opener = PlatformServices::instance().urlOpener;
  // One failure does not stop the loop: with three files and the second refused, the first and
  // third are still handed over, and a single alert covers the batch.
  bool all = opener != nullptr;
  for (const QString& path : paths) {
    // The opener refuses programs, scripts and launchers.
    if (!opener || !opener->openFile(path)) all = false;
  }
  if (!all) GlobalUIAlert::showError(QStringLiteral("The file could not be opened"));
  return all;
}

void AttachmentShareSheet::shareFiles(const QStringList& paths, const QString& title) {
  // The window is destroyed when this function returns, so a presenter must block until it has
  // closed and must not delete it.
  std::unique_ptr<QDialog> dialog(build(paths, title));
  if (present_) {
    present_(dialog.get());
  } else {
    dialog->exec();
  }
  Qlog::log().info("[SHARE] share sheet closed: " + std::to_string(paths.size()) + " file(s)");
}
