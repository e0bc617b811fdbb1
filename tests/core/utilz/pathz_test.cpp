/*
 * Checks how a destination path is chosen in a folder and how files are copied there, using real
 * files and symbolic links. Choosing a path reduces the requested name to one plain component,
 * cuts it to a byte limit and numbers it when taken. Copying must create a new file unless
 * replacement was confirmed, and must not write through a link. Each test creates the files that
 * make a name taken before it asks for a path.
 */
#include "core/utilz/pathz.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace {

// gtest builds a new fixture for each test, so each starts with an empty folder that is removed
// afterwards.
class PathzTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString path() const { return dir_.path(); }

  void touch(const QString& name) {
    QFile file(dir_.filePath(name));
    // A failed ASSERT leaves only this helper; the calling test records the failure and carries
    // on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
  }

  QTemporaryDir dir_;
};

TEST_F(PathzTest, FreeNameIsKept) {
  EXPECT_EQ(Pathz::uniqueDestPath(path(), "photo.jpg"), path() + "/photo.jpg");
  EXPECT_EQ(Pathz::uniqueDestPath(path() + "/", "photo.jpg"), path() + "/photo.jpg");
}

TEST_F(PathzTest, TakenNamesAreNumbered) {
  touch("a.tar.gz");
  touch("a.tar (1).gz");
  // The number goes before the last extension, so "a.tar" is the base. Both the plain name and
  // number 1 exist, which makes 2 the first free one.
  EXPECT_EQ(Pathz::uniqueDestPath(path() + "/", "a.tar.gz"), path() + "/a.tar (2).gz");

  const std::pair<const char*, const char*> cases[] = {
      {".profile", ".profile (1)"},  // a leading dot is part of the base
      {"README", "README (1)"},
      {"x.", "x (1)."},
  };
  for (const auto& [name, expected] : cases) {
    touch(name);
    EXPECT_EQ(Pathz::uniqueDestPath(path(), name), path() + "/" + expected) << name;
  }
}

TEST_F(PathzTest, HostileNamesStayInsideTheFolder) {
  // Only the last part after a slash is kept, and names left empty or made of dots become
  // "attachment". A backslash is no separator here and turns into an underscore, as does each
  // control character. The name with an embedded NUL is given its length, 7, because it would
  // otherwise end at the NUL.
  const std::pair<QString, const char*> cases[] = {
      {"../../x", "x"},
      {"a/b", "b"},
      {"/etc/passwd", "passwd"},
      {"photos/", "photos"},
      {"..", "attachment"},
      {".", "attachment"},
      {"", "attachment"},
      {"/", "attachment"},
      {"../..", "attachment"},
      {"..\\..\\win.ini", ".._.._win.ini"},
      {QString::fromUtf16(u"x\0y.jpg", 7), "x_y.jpg"},
      {"../../x.desktop", "x.desktop"},
      {"a\nb\tc\x1b[0m\x7f.txt", "a_b_c_[0m_.txt"},
  };
  const QString folder = QFileInfo(path()).canonicalFilePath();
  for (const auto& [name, expected] : cases) {
    const QString result = Pathz::uniqueDestPath(path(), name);
    EXPECT_EQ(result, path() + "/" + expected) << name.toStdString();
    // Resolves the result as a path as well, so the check does not rest on comparing text alone.
    EXPECT_EQ(QFileInfo(result).absolutePath(), folder) << name.toStdString();
  }
  touch("attachment");
  // The substitute name is numbered like any other once it is taken.
  EXPECT_EQ(Pathz::uniqueDestPath(path(), ".."), path() + "/attachment (1)");
}

TEST_F(PathzTest, LongNamesAreCutToTheLimitKeepingTheExtension) {
  const QString folder = QFileInfo(path()).canonicalFilePath();
  // 300 bytes of ASCII, and of two-byte letters that must not be split.
  const QString cases[] = {QString(296, 'a') + ".jpg", QString(150, QChar(0x00E9)) + ".jpg",
                           QString(300, 'b')};
  for (const QString& name : cases) {
    const QString first = Pathz::uniqueDestPath(path(), name);
    const QString fileName = QFileInfo(first).fileName();
    // The limit counts UTF-8 bytes, not characters: 150 accented letters take 300 bytes before the
    // extension is added.
    EXPECT_LE(fileName.toUtf8().size(), Pathz::kMaxFileNameBytes) << name.toStdString();
    EXPECT_EQ(fileName.endsWith(".jpg"), name.endsWith(".jpg")) << name.toStdString();
    // A two-byte letter cut in half would decode to the replacement character.
    EXPECT_FALSE(fileName.contains(QChar::ReplacementCharacter));
    EXPECT_EQ(QFileInfo(first).absolutePath(), folder);
    // It can really be made, and the next one numbered within the limit too.
    touch(fileName);
    // The same long name is now taken, so the base has to be cut further to make room for " (1)".
    const QString second = QFileInfo(Pathz::uniqueDestPath(path(), name)).fileName();
    EXPECT_LE(second.toUtf8().size(), Pathz::kMaxFileNameBytes);
    EXPECT_TRUE(second.contains(" (1)")) << second.toStdString();
  }
}

TEST_F(PathzTest, CopiesAreNewFilesNeverThroughLinks) {
  touch("src.txt");
  {
    // The inner scope closes the file, so its bytes are written out before anything copies it.
    QFile src(dir_.filePath("src.txt"));
    ASSERT_TRUE(src.open(QIODevice::WriteOnly));
    src.write("new bytes");
  }
  const QString victim = dir_.filePath("victim.txt");
  {
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("keep");
  }
  const auto contents = [](const QString& p) {
    QFile f(p);
    // The marker text keeps a file that cannot be opened apart from an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  };
  const QString link = dir_.filePath("link.txt");
  // The link leads to the victim file, so a write that followed it would change the "keep" text.
  ASSERT_EQ(symlink(QFile::encodeName(victim).constData(), QFile::encodeName(link).constData()), 0);
  // Neither a plain copy nor a confirmed replacement writes through the link.
  for (const bool mayReplace : {false, true}) {
    EXPECT_THROW(Pathz::copyToNewFile(dir_.filePath("src.txt"), link, mayReplace),
                 std::system_error);
    EXPECT_EQ(contents(victim), "keep");
  }
  // An existing file is replaced only when the user confirmed that path.
  EXPECT_THROW(Pathz::copyToNewFile(dir_.filePath("src.txt"), victim), std::system_error);
  EXPECT_EQ(contents(victim), "keep");
  Pathz::copyToNewFile(dir_.filePath("src.txt"), victim, true);
  EXPECT_EQ(contents(victim), "new bytes");

  // Saving into the folder takes the next free name; a link at a name is passed over.
  const QString saved = Pathz::saveCopyInto(dir_.filePath("src.txt"), path(), "link.txt");
  EXPECT_EQ(saved, path() + "/link (1).txt");
  EXPECT_EQ(contents(saved), "new bytes");
  // The saved copy must not be readable by the group or by others.
  EXPECT_EQ(QFileInfo(saved).permissions() & (QFile::ReadOther | QFile::ReadGroup),
            QFile::Permissions());
}

TEST_F(PathzTest, DanglingLinkCountsAsTaken) {
  // The target does not exist, so a check that follows links would call the name free. The entry
  // itself is there, and the name must be numbered.
  ASSERT_EQ(symlink("/nonexistent/target", QFile::encodeName(dir_.filePath("l.txt")).constData()),
            0);
  EXPECT_EQ(Pathz::uniqueDestPath(path(), "l.txt"), path() + "/l (1).txt");
}

TEST_F(PathzTest, AllNumbersTakenFallsBackToTheTime) {
  touch("n.txt");
  // Together with the plain name this takes every number from 1 to 999, leaving only the
  // time-based name.
  for (int i = 1; i <= 999; ++i) touch(QString("n (%1).txt").arg(i));
  const qint64 before = QDateTime::currentMSecsSinceEpoch();
  const QString result = Pathz::uniqueDestPath(path(), "n.txt");
  const qint64 after = QDateTime::currentMSecsSinceEpoch();
  const QString prefix = path() + "/n (";
  ASSERT_TRUE(result.startsWith(prefix) && result.endsWith(").txt")) << result.toStdString();
  // Removes the prefix and the five characters of ").txt", leaving the milliseconds, which must
  // lie between the two readings around the call.
  const qint64 stamp = result.mid(prefix.size(), result.size() - prefix.size() - 5).toLongLong();
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

TEST_F(PathzTest, UncheckablePathsRaise) {
  // A folder name longer than the file system allows cannot be checked.
  EXPECT_THROW(Pathz::uniqueDestPath(path() + "/" + QString(300, 'a'), "a.txt"),
               std::filesystem::filesystem_error);
  // An empty folder is refused as a bad argument, a different exception from the file system error
  // above.
  EXPECT_THROW(Pathz::uniqueDestPath("", "a.txt"), std::invalid_argument);
}

}  // namespace
