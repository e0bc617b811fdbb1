// A bench that measures the real program runs itself again as a child that plays the UI side
// (`--child <data> <keys> 3`) over the real background worker, offscreen, on a user folder.
//
// Parent: `runUiChild` starts the child with the folder's configuration and runtime directories
// and reads the one line the child reports on its descriptor 3; the child is ended with its
// process group when it has not ended by itself a minute after reporting (or after the limit).
// Child: `UiChild` is the application as `vornel` starts it (same entry, the program's name for
// its preferences, no session bus), with a hook on the first screen's first paint and the report
// that closes the worker and ends the program.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QCoro/QCoroTask>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_main.h"
#include "app/bloc/app_state.h"
#include "app/proc/proc_main.h"
#include "app/root/my_app.h"
#include "app/widgetz/navigator.h"
#include "core/async/detached.h"
#include "tests/app/ui_side_driver/user_folder.h"

namespace vornel_bench {

inline int64_t monotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

struct UiChildReport {
  std::string line;       // empty when none came within the limit
  int64_t startedNs = 0;  // monotonic, just before the fork
};

inline UiChildReport runUiChild(const std::string& self, const vornel_test::UserFolder& folder,
                                std::chrono::seconds limit) {
  // Everything the child needs is made before the fork: this process runs threads (the
  // relays), so the child may only call what is safe until its exec.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name != "QT_QPA_PLATFORM" && name != "XDG_CONFIG_HOME" && name != "XDG_RUNTIME_DIR")
      env.push_back(entry);
  }
  env.push_back("QT_QPA_PLATFORM=offscreen");
  env.push_back("XDG_CONFIG_HOME=" + folder.config().string());
  env.push_back("XDG_RUNTIME_DIR=" + folder.runtime().string());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {self, "--child", folder.data().string(), folder.keys().string(),
                                   "3"};
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  UiChildReport report;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return report;
  report.startedNs = monotonicNs();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    if (fds[1] == 3)
      ::fcntl(3, F_SETFD, 0);
    else
      ::dup2(fds[1], 3);  // the copy has no close-on-exec flag
    ::execve(self.c_str(), argp.data(), envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string text;
  pollfd p{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (const auto end = text.find('\n'); end != std::string::npos) report.line = text.substr(0, end);
  // The child closes its worker and ends; a child that does not is ended with its group.
  int status = 0;
  for (int i = 0; i < 600 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(100'000);
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  return report;
}

class UiChild {
 public:
  UiChild(int& argc, char** argv)
      : app_(argc, argv), dataDir_(QString::fromLocal8Bit(argv[2])), reportFd_(std::atoi(argv[4])) {
    // The preferences where the program keeps them (under XDG_CONFIG_HOME).
    QCoreApplication::setApplicationName(QStringLiteral("vornel"));
    AppStateOptions options;
    options.workerProcess.program = QStringLiteral(VORNEL_BGWORKER_PROGRAM);
    options.workerProcess.arguments = {QStringLiteral("--store-key-dir"),
                                       QString::fromLocal8Bit(argv[3])};
    options.sessionBus = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"),
                                                       QStringLiteral("bench-child-session"));
    AppState::instance().configure(options);
    app_.installEventFilter(&watch_);
  }

  // `then` runs once, from the event loop, after the first paint inside the page of the top route
  // once that route is the channel list or the multi-column page.
  void onFirstScreen(std::function<void()> then) { watch_.then = std::move(then); }
  // Writes the report line, closes the worker and ends the program.
  void reportAndQuit(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t n = ::write(reportFd_, text.data(), text.size());
    ::close(reportFd_);
    startDetached(
        []() -> QCoro::Task<void> {
          if (ProcMain* proc = AppState::instance().proc.get()) co_await proc->close();
          QCoreApplication::exit(0);
        }(),
        [](const std::string&) { QCoreApplication::exit(1); });
  }
  int exec() {
    const std::optional<int> code =
        appMain({QStringLiteral("vornel"), QStringLiteral("--dataDir=") + dataDir_}, window_);
    if (code) return *code;
    const int result = QApplication::exec();
    AppState::resetForTests();
    return result;
  }

 private:
  struct FirstScreen : QObject {
    bool seen = false;
    std::function<void()> then;
    bool eventFilter(QObject* watched, QEvent* e) override {
      if (seen || !then || e->type() != QEvent::Paint || !watched->isWidgetType()) return false;
      Navigator* nav = MyApp::navigatorKey();
      if (!nav || !nav->current()) return false;
      const QString top = nav->current()->settings().name;
      if (top != QLatin1String("/chat_responsive") && top != QLatin1String("/ChannelListPage"))
        return false;
      QWidget* page = nav->current()->page();
      auto* w = static_cast<QWidget*>(watched);
      if (!page || (w != page && !page->isAncestorOf(w))) return false;
      seen = true;
      QTimer::singleShot(0, this, [this] { then(); });
      return false;
    }
  };

  QApplication app_;
  QMainWindow window_;
  QString dataDir_;
  int reportFd_;
  FirstScreen watch_;
};

}  // namespace vornel_bench
