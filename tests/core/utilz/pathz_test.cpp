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

namespace {

class PathzTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString path() const { return dir_.path(); }

  void touch(const QString& name) {
    QFile file(dir_.filePath(name));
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
  };
  const QString folder = QFileInfo(path()).canonicalFilePath();
  for (const auto& [name, expected] : cases) {
    const QString result = Pathz::uniqueDestPath(path(), name);
    EXPECT_EQ(result, path() + "/" + expected) << name.toStdString();
    EXPECT_EQ(QFileInfo(result).absolutePath(), folder) << name.toStdString();
  }
  touch("attachment");
  EXPECT_EQ(Pathz::uniqueDestPath(path(), ".."), path() + "/attachment (1)");
}

TEST_F(PathzTest, DanglingLinkCountsAsTaken) {
  ASSERT_EQ(symlink("/nonexistent/target", QFile::encodeName(dir_.filePath("l.txt")).constData()),
            0);
  EXPECT_EQ(Pathz::uniqueDestPath(path(), "l.txt"), path() + "/l (1).txt");
}

TEST_F(PathzTest, AllNumbersTakenFallsBackToTheTime) {
  touch("n.txt");
  for (int i = 1; i <= 999; ++i) touch(QString("n (%1).txt").arg(i));
  const qint64 before = QDateTime::currentMSecsSinceEpoch();
  const QString result = Pathz::uniqueDestPath(path(), "n.txt");
  const qint64 after = QDateTime::currentMSecsSinceEpoch();
  const QString prefix = path() + "/n (";
  ASSERT_TRUE(result.startsWith(prefix) && result.endsWith(").txt")) << result.toStdString();
  const qint64 stamp = result.mid(prefix.size(), result.size() - prefix.size() - 5).toLongLong();
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

TEST_F(PathzTest, UncheckablePathsRaise) {
  // A name longer than the file system allows cannot be checked.
  EXPECT_THROW(Pathz::uniqueDestPath(path(), QString(300, 'a')), std::filesystem::filesystem_error);
  EXPECT_THROW(Pathz::uniqueDestPath("", "a.txt"), std::invalid_argument);
}

}  // namespace
