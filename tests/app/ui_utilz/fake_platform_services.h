// Fakes of the platform services for tests: a file picker that answers from a script and records
// what was asked, and a share sheet that records what it was given.
#pragma once

#include <QtCore/QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "app/ui_utilz/platform_services.h"

namespace vornel_test {

class FakeFilePicker final : public FilePickerService {
 public:
  QStringList files;              // what pickFiles answers
  std::optional<QString> chosen;  // what pickFile, pickFolder and saveFileName answer
  std::vector<QString> asked;     // the titles, in order
  std::vector<QString> filters;   // pickFiles' and pickFile's filters, in order
  // Runs before pickFiles answers (a test's look at the sheet while the picker is open).
  std::function<void()> whilePicking;

  QStringList pickFiles(QWidget*, const QString& title, const QString& filter) override {
    asked.push_back(title);
    filters.push_back(filter);
    if (whilePicking) whilePicking();
    return files;
  }
  std::optional<QString> pickFile(QWidget*, const QString& title, const QString& filter) override {
    asked.push_back(title);
    filters.push_back(filter);
    return chosen;
  }
  std::optional<QString> pickFolder(QWidget*, const QString& title) override {
    asked.push_back(title);
    return chosen;
  }
  std::optional<QString> saveFileName(QWidget*, const QString& title, const QString&) override {
    asked.push_back(title);
    return chosen;
  }
};

class FakeShareSheet final : public ShareSheetService {
 public:
  std::vector<QStringList> shared;
  void shareFiles(const QStringList& paths, const QString&) override { shared.push_back(paths); }
};

}  // namespace vornel_test
