// The executable-file list, the temporary-copy cleaner and the share sheet's "Copy".
#include <gtest/gtest.h>
#include <unistd.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>

#include "app/ui_utilz/attachment_share_sheet.h"
#include "app/ui_utilz/executable_files.h"
#include "app/ui_utilz/platform_services.h"
#include "app/ui_utilz/temp_copy_cleaner.h"
#include "core/async/clock.h"
#include "tests/app/widget_chatz/attachment_test_support.h"

using namespace std::chrono_literals;

namespace {

// Gives the full path of the new file. The bytes are flushed when `f` closes at the end of the
// scope, so a caller can use the path at once. `name` may lead into a sub-folder, as "tmp/1_a.jpg"
// does, but that folder must already exist.
QString afWrite(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  QFile f(dir.filePath(name));
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  return f.fileName();
}

// Runs each case through both the list and the opener, which must agree. photo.jpg holds the same
// bytes as a.AppImage, so a picture's name must not let it through, and noext has no suffix, which
// leaves only its "#!" line to block it.
TEST(ExecutableFiles, ProgramsScriptsAndLaunchersNeverOpen) {
  QTemporaryDir dir;
  const struct {
    const char* name;
    QByteArray bytes;
    bool blocked;
  } cases[] = {
      {"photo.jpg", attach_test::elfBytes(), true},
      {"x.desktop", "[Desktop Entry]\nType=Application\nExec=sh\n", true},
      {"run.sh", "#!/bin/sh\necho hi\n", true},
      {"a.AppImage", attach_test::elfBytes(), true},
      {"t.jar", "PK\x03\x04", true},
      {"setup.EXE", "MZ\x90\x00", true},
      {"p.deb", "!<arch>\n", true},
      {"noext", "#!/usr/bin/env python3\nprint(1)\n", true},
      {"doc.pdf", "%PDF-1.4\n%\xe2\xe3\n", false},
      {"notes.txt", "just some notes\n", false},
  };
  int opened = 0;
  // The callback stands in for the desktop and counts the URLs that reach it, so nothing is really
  // launched.
  DesktopUrlOpener opener([&opened](const QUrl&) {
    ++opened;
    return true;
  });
  for (const auto& c : cases) {
    const QString path = afWrite(dir, c.name, c.bytes);
    EXPECT_EQ(ExecutableFiles::isBlocked(path), c.blocked) << c.name;
    // `opened` adds up over all cases, so each case checks only its own difference: 0 when
    // blocked, 1 when opened.
    const int before = opened;
    EXPECT_EQ(opener.openFile(path), !c.blocked) << c.name;
    EXPECT_EQ(opened - before, c.blocked ? 0 : 1) << c.name;
  }
  // A file the file system lets run is not opened either.
  const QString plain = afWrite(dir, "plain.txt", "text\n");
  // Name and content are of the same kind as notes.txt, which passes above; the owner's execute
  // bit is what blocks this one.
  QFile::setPermissions(plain, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  EXPECT_TRUE(ExecutableFiles::isBlocked(plain));
}

// The cleaner is a single shared instance, so the test resets it at both ends. Time moves only
// through the virtual clock, which makes the delays exact without waiting.
TEST(TempCopyCleaner, DeletesOnlyRegularFilesInsideTheFolder) {
  QTemporaryDir data, outside;
  ASSERT_TRUE(QDir(data.path()).mkdir("tmp"));
  const QString tmp = data.filePath("tmp");
  VirtualClock clock;
  TempCopyCleaner& cleaner = TempCopyCleaner::instance();
  cleaner.resetForTests();
  cleaner.configure(tmp, &clock);

  QTemporaryDir tmpAsDir(tmp + "/XXXXXX");  // a folder inside: never deleted
  const QString a = afWrite(data, "tmp/1_a.jpg", "a");
  const QString b = afWrite(data, "tmp/2_b.jpg", "b");
  const QString victim = afWrite(outside, "victim", "keep");
  const QString link = tmp + "/3_link";
  // The link itself lies inside the folder while its target lies outside.
  ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(link).constData()),
            0);
  cleaner.scheduleDelete(a);
  cleaner.scheduleDelete(b, 10s);
  cleaner.scheduleDelete(victim);  // outside: refused
  EXPECT_EQ(cleaner.pendingCount(), 2u);
  clock.advance(10s);
  EXPECT_FALSE(QFileInfo::exists(b));
  EXPECT_TRUE(QFileInfo::exists(a));
  // 60 s have now passed in total. `a` survived the first 10 s, so the default delay lies above 10
  // s and at most at 60 s.
  clock.advance(50s);
  EXPECT_FALSE(QFileInfo::exists(a));

  EXPECT_FALSE(cleaner.deleteNow(link));
  EXPECT_FALSE(cleaner.deleteNow(tmpAsDir.path()));
  // The text of this path starts with the folder, but its two ".." climb out to the parent of
  // `data`, where `outside` also sits, so comparing prefixes alone would accept it.
  EXPECT_FALSE(
      cleaner.deleteNow(tmp + "/../../" + QFileInfo(outside.path()).fileName() + "/victim"));
  EXPECT_TRUE(QFileInfo::exists(victim));
  EXPECT_TRUE(QDir(tmpAsDir.path()).exists());

  const QString c = afWrite(data, "tmp/4_c.jpg", "c");
  cleaner.scheduleDelete(c);
  // The clock has not moved since `c` was scheduled, so this call alone must delete it.
  cleaner.runAllPending();  // application close
  EXPECT_FALSE(QFileInfo::exists(c));
  EXPECT_EQ(cleaner.pendingCount(), 0u);
  // Drops the setup that points at `clock`, which ends with this test.
  cleaner.resetForTests();
}

TEST(AttachmentShareSheet, ShowsTheFilesAndCopiesByKind) {
  QTemporaryDir dir;
  QImage image(8, 6, QImage::Format_RGB32);
  image.fill(Qt::blue);
  const QString png = dir.filePath("1_pic.png");
  ASSERT_TRUE(image.save(png, "PNG"));
  const QString txt = afWrite(dir, "2_notes.txt", "hello text\n");
  const QString pdf = afWrite(dir, "3_doc.pdf", "%PDF-1.4\n");

  std::unique_ptr<QDialog> dialog(AttachmentShareSheet::build({png, txt}, "Attachments"));
  EXPECT_EQ(dialog->findChild<QLabel*>("share-title")->text(), "Attachments");
  QStringList names;
  for (auto* l : dialog->findChildren<QLabel*>("share-file")) names << l->text();
  ASSERT_EQ(names.size(), 2);
  EXPECT_TRUE(names[0].endsWith("pic.png"));
  // The number before the name is not shown: "1_pic.png" appears without its "1_".
  EXPECT_FALSE(names[0].contains("1_"));

  QClipboard* clip = QGuiApplication::clipboard();
  AttachmentShareSheet::copyToClipboard({png});
  EXPECT_EQ(clip->image().size(), QSize(8, 6));
  AttachmentShareSheet::copyToClipboard({txt});
  EXPECT_EQ(clip->text(), "hello text\n");
  // A single picture is copied as an image and a single text file as text; several files go as a
  // list of URLs, even with a picture among them.
  AttachmentShareSheet::copyToClipboard({png, pdf});
  ASSERT_NE(clip->mimeData(), nullptr);
  EXPECT_EQ(clip->mimeData()->urls().size(), 2);

  // shareFiles returns once the window closed.
  bool presented = false;
  // The callback receives the built dialog in place of a user, so the test needs no one to close a
  // window.
  AttachmentShareSheet sheet(
      [&presented](QDialog* d) { presented = d->findChildren<QLabel*>("share-file").size() == 1; });
  sheet.shareFiles({pdf}, "doc.pdf");
  EXPECT_TRUE(presented);
}

}  // namespace
