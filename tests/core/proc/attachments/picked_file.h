// A file the user picked, written for a test.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <filesystem>
#include <string>

namespace vornel_test {

// Writes `bytes` to `<folder>/<name>`; the path.
inline std::string writePickedFile(const std::filesystem::path& folder, const std::string& name,
                                   const QByteArray& bytes) {
  const std::string path = (folder / name).string();
  QFile file(QString::fromStdString(path));
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  EXPECT_EQ(file.write(bytes), bytes.size());
  return path;
}

}  // namespace vornel_test
