// The driver program of a second UI side (tests/app/ui_side_driver), spoken to one line at a
// time: the application state is one per process, so the other side runs there.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QStringList>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/proc/fake_bg_port.h"

namespace vornel_test {

class UiSideProcess {
 public:
  UiSideProcess(const std::filesystem::path& data, const std::filesystem::path& keys,
                const QStringList& workerArguments = {}) {
    process_.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/ui_side_driver"));
    process_.setArguments(QStringList{QStringLiteral(VORNEL_BGWORKER_PATH),
                                      QString::fromStdString(data.string()),
                                      QString::fromStdString(keys.string())} +
                          workerArguments);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
  }
  ~UiSideProcess() {
    if (process_.state() == QProcess::NotRunning) return;
    ask("quit", "bye");
    if (!process_.waitForFinished(20000)) process_.kill();
  }
  bool started() { return process_.waitForStarted(10000); }

  // Sends `command` and gives the first answer that starts with `answer` ("" on a time-out).
  std::string ask(const std::string& command, const std::string& answer) {
    process_.write(QByteArray::fromStdString(command + "\n"));
    std::string found;
    spinUntil([&] {
      while (process_.canReadLine()) {
        const std::string line = process_.readLine().trimmed().toStdString();
        if (line.rfind("@" + answer, 0) == 0) {
          found = line.substr(1);
          return true;
        }
      }
      process_.waitForReadyRead(20);
      return false;
    });
    return found;
  }
  // Asks again until `accept` takes the answer.
  std::string askUntil(const std::string& command, const std::string& answer,
                       const std::function<bool(const std::string&)>& accept) {
    std::string last;
    spinUntil([&] {
      last = ask(command, answer);
      return accept(last);
    });
    return last;
  }

 private:
  QProcess process_;
};

inline std::vector<std::string> uiSideWords(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace vornel_test
