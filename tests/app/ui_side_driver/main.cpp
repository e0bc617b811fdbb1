// The second UI side of the end-to-end test: the application state is one per process, so side B
// runs here, over its own background worker on its own data folder.
//
//   ui_side_driver <worker program> <data folder> <store key folder> [worker arguments...]
//
// Reads one command a line from standard input and answers with lines that start with "@" (the
// rest of standard output is the log):
//   init?                     -> "@init <initialised> <ok | fatal text's first line>"
//   synced?                   -> "@synced <true | false>": a relay's sync has ended, none runs
//   channels?                 -> "@channels <dbid>..."
//   view <dbid>               -> "@ok": opens the chat space as the chat page does
//   show <dbid>               -> "@show <newMsgCount> <totalMsgCount> <messages> <list rows>
//                                 <newest key | -> <newest sender uuid | -> <first join 1 | 0>"
//   react <dbid> <key> <emoji> -> "@reacted <true | false>" once the worker answered
//   list                      -> "@ok": back to the chat-space list
//   quit                      -> "@bye" once the worker is closed
// Sharing (the invite test):
//   share <dbid> <code>       -> "@shared <true | false>" once the worker published the package
//   text? <dbid>              -> "@text <newest message's text | ->"
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>
#include <QtCore/QStringList>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/proc/proc_main.h"
#include "core/async/detached.h"
#include "core/bloc/msg_data_ui.h"
#include "core/utilz/qlog.h"

namespace {

void say(const std::string& line) { std::cout << "@" << line << std::endl; }

// Keeps every line of the actions' logger, so that the end of a relay's sync can be seen.
class DriverLogFilter final : public LogFilter {
 public:
  bool shouldLog(const LogEvent& event) override {
    lines.push_back(event.message);
    return false;
  }
  std::vector<std::string> lines;
};

class DriverNoOutput final : public LogOutput {
 public:
  void output(const std::vector<std::string>&) override {}
};

std::shared_ptr<DriverLogFilter> driverActionsLog;

bool driverSynced() {
  AppState& app = AppState::instance();
  bool ended = false;
  for (const auto& line : driverActionsLog->lines)
    ended = ended || line.rfind("[AAUI] procRelaySyncDone()", 0) == 0;
  return ended && app.relaySyncCounts.empty();
}

void driverShow(int64_t dbid) {
  AppState& app = AppState::instance();
  ChannelStateUIPtr channel = app.connectionState.getChannelByDbid(dbid);
  if (!channel) {
    say("show none");
    return;
  }
  const MsgDataUIList& messages = channel->messages();
  std::ostringstream out;
  out << "show " << channel->newMsgCount << " " << channel->totalMsgCount << " " << messages.size()
      << " " << (app.messagesNotify ? app.messagesNotify->llist.size() : 0) << " ";
  if (messages.empty()) {
    out << "- -";
  } else {
    out << messages.front()->msgData.timestampMillis() << " "
        << (messages.front()->sender ? messages.front()->sender->uuid : std::string("-"));
  }
  out << " " << (channel->isFirstJoin ? 1 : 0);
  say(out.str());
}

QCoro::Task<void> driverReact(int64_t dbid, int64_t key, std::string emoji) {
  ChannelStateUIPtr channel = AppState::instance().connectionState.getChannelByDbid(dbid);
  MsgDataUIPtr target;
  if (channel) {
    for (const auto& m : channel->messages())
      if (m->msgData.timestampMillis() == key) target = m;
  }
  if (!target) {
    say("reacted false");
    co_return;
  }
  const bool ok = co_await AppActionsUI::sendReactionMessage(target, channel, std::move(emoji));
  say(std::string("reacted ") + (ok ? "true" : "false"));
}

// --- sharing (the invite test) ---
QCoro::Task<void> driverShare(int64_t dbid, std::string code) {
  ProcMain* proc = AppState::instance().proc.get();
  if (!proc) {
    say("shared false");
    co_return;
  }
  // One person, valid for an hour.
  const ProcOkError shared = co_await proc->shareChannel(dbid, std::move(code), 2, 60, false);
  say(std::string("shared ") + (shared.ok ? "true" : "false"));
}

bool driverSharingCommand(const std::string& command, std::istringstream& in) {
  AppState& app = AppState::instance();
  if (command == "share") {
    int64_t dbid = 0;
    std::string code;
    in >> dbid >> code;
    startDetached(driverShare(dbid, code), [](const std::string& e) { say("error " + e); });
  } else if (command == "text?") {
    int64_t dbid = 0;
    in >> dbid;
    ChannelStateUIPtr channel = app.connectionState.getChannelByDbid(dbid);
    const bool none = !channel || channel->messages().empty();
    say("text " + (none ? std::string("-") : channel->messages().front()->msgData.content()));
  } else {
    return false;
  }
  return true;
}
// --- end of sharing ---

QCoro::Task<void> driverQuit() {
  if (ProcMain* proc = AppState::instance().proc.get()) co_await proc->close();
  say("bye");
  QCoreApplication::exit(0);
}

void driverCommand(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  AppState& app = AppState::instance();
  if (command == "init?") {
    const std::string fatal =
        app.fatalError ? app.fatalError->split(QLatin1Char('\n')).front().toStdString() : "ok";
    say(std::string("init ") + (app.isInitialized ? "true " : "false ") + fatal);
  } else if (command == "synced?") {
    say(std::string("synced ") + (driverSynced() ? "true" : "false"));
  } else if (command == "channels?") {
    std::string dbids;
    for (const auto& c : app.connectionState.channelStates())
      dbids += " " + std::to_string(c->dbid);
    say("channels" + dbids);
  } else if (command == "view") {
    int64_t dbid = 0;
    in >> dbid;
    if (ChannelStateUIPtr channel = app.connectionState.getChannelByDbid(dbid)) {
      app.newDynamicMessagesNotify();  // the chat page's list
      AppActionsUI::viewChannel(channel);
    }
    say("ok");
  } else if (command == "show") {
    int64_t dbid = 0;
    in >> dbid;
    driverShow(dbid);
  } else if (command == "react") {
    int64_t dbid = 0, key = 0;
    std::string emoji;
    in >> dbid >> key >> emoji;
    startDetached(driverReact(dbid, key, emoji), [](const std::string& e) { say("error " + e); });
  } else if (command == "list") {
    AppActionsUI::viewChannelListPage();
    say("ok");
  } else if (command == "quit") {
    startDetached(driverQuit(), [](const std::string& e) { say("error " + e); });
  } else if (!driverSharingCommand(command, in)) {
    say("unknown " + command);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc < 4) {
    std::cerr << "usage: ui_side_driver <worker program> <data folder> <store key folder> "
                 "[worker arguments...]\n";
    return 2;
  }
  driverActionsLog = std::make_shared<DriverLogFilter>();
  AppActionsUI::setLog(std::make_shared<LevelLogger>(driverActionsLog, Qlog::prettyPrinterPlain(),
                                                     std::make_shared<DriverNoOutput>()));

  AppStateOptions options;
  options.workerProcess.program = QString::fromLocal8Bit(argv[1]);
  options.workerProcess.arguments = {QStringLiteral("--store-key-dir"),
                                     QString::fromLocal8Bit(argv[3])};
  for (int i = 4; i < argc; ++i) options.workerProcess.arguments << QString::fromLocal8Bit(argv[i]);
  // No notification service: the test's machine has none.
  const QString nowhere = QStringLiteral("unix:path=/nonexistent");
  options.sessionBus = QDBusConnection::connectToBus(nowhere, QStringLiteral("driver-session"));
  AppState& app = AppState::instance();
  app.args[QStringLiteral("dataDir")] = QString::fromLocal8Bit(argv[2]);
  app.isForeground = true;
  app.configure(options);
  startDetached(app.init(), [](const std::string& e) { say("error " + e); });

  std::string pending;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      input.setEnabled(false);
      startDetached(driverQuit(), nullptr);
      return;
    }
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty()) driverCommand(line);
    }
  });
  const int code = application.exec();
  AppState::resetForTests();
  return code;
}
