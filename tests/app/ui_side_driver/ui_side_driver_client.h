// The test's end of a ui_side_driver process: starts the driver beside the test program with the
// given arguments and environment, sends one command a line and reads the "@" answers.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStringList>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/proc/fake_bg_port.h"

namespace vornel_test {

class UiSideDriverClient {
 public:
  explicit UiSideDriverClient(
      const QStringList& arguments,
      const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    process_.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/ui_side_driver"));
    process_.setArguments(arguments);
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
  }
  ~UiSideDriverClient() {
    if (process_.state() == QProcess::NotRunning) return;
    ask("quit", "bye");
    if (!process_.waitForFinished(20000)) process_.kill();
    process_.waitForFinished(5000);
  }
  UiSideDriverClient(const UiSideDriverClient&) = delete;
  UiSideDriverClient& operator=(const UiSideDriverClient&) = delete;

  bool started() { return process_.waitForStarted(10000); }
  bool running() const { return process_.state() != QProcess::NotRunning; }

  // Sends `command` and gives the first answer that starts with `answer` ("" once `limit` passed
  // or the driver ended).
  std::string ask(const std::string& command, const std::string& answer,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    process_.write(QByteArray::fromStdString(command + "\n"));
    std::string found;
    spinUntil(
        [&] {
          while (process_.canReadLine()) {
            const std::string line = process_.readLine().trimmed().toStdString();
            if (line.rfind("@" + answer, 0) == 0) {
              found = line.substr(1);
              return true;
            }
          }
          if (process_.state() == QProcess::NotRunning) return true;
          process_.waitForReadyRead(20);
          return false;
        },
        limit);
    return found;
  }
  // Asks again until `accept` takes the answer or `limit` passed; gives the last answer.
  std::string askUntil(const std::string& command, const std::string& answer,
                       const std::function<bool(const std::string&)>& accept,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::string last;
    spinUntil(
        [&] {
          last = ask(command, answer);
          return accept(last) || process_.state() == QProcess::NotRunning;
        },
        limit);
    return last;
  }

  // The blank-separated words of an answer.
  static std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
  }

 private:
  QProcess process_;
};

}  // namespace vornel_test
