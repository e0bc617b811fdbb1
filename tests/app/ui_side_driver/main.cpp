// A UI side of the end-to-end tests in a process of its own (the application state is one per
// process), over its own background worker on its own data folder. Plain, it runs the
// application state alone; with --entry it runs the real entry and window stack (offscreen when
// QT_QPA_PLATFORM says so), its preferences under XDG_CONFIG_HOME as the program keeps them.
//
//   ui_side_driver [--entry] <worker program> <data folder> <store key folder>
//                  [worker arguments...]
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
// With --entry, the window as a user works it (<chat> is a chat space's name, one word):
//   top?                      -> "@top <top route's name> <open dialogs>"
//   open <chat>               -> "@open <ok | none>": taps it in the channel list, or picks it
//                                in the first column's selector of the multi-column page
//   alias <chat> <alias>      -> "@alias <ok | none>": types it into the column's alias card
//                                (opened when not shown) and presses Save
//   me <chat>                 -> "@me <own display name | ->"
//   send <chat> <text...>     -> "@send <ok | none>": types it into the composer and sends
//   rows <chat>               -> "@rows <n>" then, newest first, n lines
//                                "@row <sender shown>|<text>|<sent | pending | failed | in>"
// Sharing (the invite test):
//   share <dbid> <code>       -> "@shared <true | false>" once the worker published the package
//   text? <dbid>              -> "@text <newest message's text | ->"
//   fetch <code>              -> "@fetched <success | someDuplicates | sameUUID | error>": the
//                                worker's answer to fetching the package shared under the code
//   say <dbid> <text...>      -> "@said <true | false>" once the worker answered the send
//   myalias <dbid> <alias...> -> "@myalias <true | false>": sets the own alias in the chat space
//                                as the alias card does, once the worker answered
// Attachments (the picker test):
//   attachments <dbid> <key>  -> "@attachments <n> <status index>,... <file id>,..." from
//                                ProcMain.loadAttachments ("@attachments 0 - -" for none)
//   file <dbid> <file id>     -> "@file <byte count> <sha-256 in hex>" from
//                                ProcMain.loadAttachmentFile ("@file none -" for none)
//   attach <dbid> <path>...   -> "@attached <true | false> <message key | ->" once the send of
//                                those files as one attachment message answered
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QSocketNotifier>
#include <QtCore/QStringList>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPlainTextEdit>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_main.h"
#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/pagez/chat_page.h"
#include "app/pagez/chat_responsive_page.h"
#include "app/proc/proc_main.h"
#include "app/root/my_app.h"
#include "app/widgetz/chat_widget.h"
#include "app/widgetz/dynamic_list_widget.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/navigator.h"
#include "core/async/detached.h"
#include "core/bloc/msg_data_ui.h"
#include "core/utilz/app_name.h"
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

// The window of the --entry mode (none otherwise).
QMainWindow* driverWindow = nullptr;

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

QCoro::Task<void> driverFetch(std::string code) {
  ProcMain* proc = AppState::instance().proc.get();
  if (!proc) {
    say("fetched error");
    co_return;
  }
  static const char* const kNames[] = {"success", "someDuplicates", "sameUUID", "error"};
  const ProcSharedChannel shared = co_await proc->getSharedChannel(std::move(code));
  say(std::string("fetched ") + kNames[static_cast<int>(shared.result)]);
}

QCoro::Task<void> driverSay(int64_t dbid, std::string text) {
  ChannelStateUIPtr channel = AppState::instance().connectionState.getChannelByDbid(dbid);
  if (!channel || !channel->me) {
    say("said false");
    co_return;
  }
  auto message =
      std::make_shared<MsgDataUI>(MsgData(std::move(text), MsgType::text, channel->me->uuid), true);
  const bool ok = co_await AppActionsUI::sendMessageOut(channel, message);
  say(std::string("said ") + (ok ? "true" : "false"));
}

QCoro::Task<void> driverMyAlias(int64_t dbid, std::string alias) {
  ChannelStateUIPtr channel = AppState::instance().connectionState.getChannelByDbid(dbid);
  if (!channel || !channel->me) {
    say("myalias false");
    co_return;
  }
  co_await AppActionsUI::setChannelAlias(
      channel, std::make_shared<SomebodyStateUI>(channel->me->uuid, std::move(alias)));
  say("myalias true");
}

std::string driverRest(std::istringstream& in);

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
  } else if (command == "fetch") {
    std::string code;
    in >> code;
    startDetached(driverFetch(code), [](const std::string& e) { say("error " + e); });
  } else if (command == "say" || command == "myalias") {
    int64_t dbid = 0;
    in >> dbid;
    const std::string rest = driverRest(in);
    startDetached(command == "say" ? driverSay(dbid, rest) : driverMyAlias(dbid, rest),
                  [](const std::string& e) { say("error " + e); });
  } else {
    return false;
  }
  return true;
}
// --- end of sharing ---

QCoro::Task<void> driverQuit() {
  if (ProcMain* proc = AppState::instance().proc.get()) co_await proc->close();
  if (driverWindow) driverWindow->close();
  say("bye");
  QCoreApplication::exit(0);
}

ChannelStateUIPtr driverChannelNamed(const std::string& name) {
  for (const auto& c : AppState::instance().connectionState.channelStates())
    if (c->name() == name) return c;
  return nullptr;
}

// The chat column of the chat space called `name` in the window, or none; a shown one first (a
// page's rebuild re-parents its columns, which show again from the event loop).
ChatWidget* driverColumn(const std::string& name) {
  if (!driverWindow) return nullptr;
  ChatWidget* found = nullptr;
  for (ChatWidget* column : driverWindow->findChildren<ChatWidget*>()) {
    if (!column->channel() || column->channel()->name() != name) continue;
    if (column->isVisible()) return column;
    if (!found) found = column;
  }
  return found;
}

void driverOpen(const std::string& name) {
  Navigator* nav = MyApp::navigatorKey();
  ChannelStateUIPtr channel = driverChannelNamed(name);
  QWidget* page = nav && nav->current() ? nav->current()->page() : nullptr;
  if (!channel || !page) {
    say("open none");
    return;
  }
  if (auto* list = qobject_cast<ChannelListPage*>(page)) {
    list->channelPressed(channel);
  } else if (auto* columns = qobject_cast<ChatResponsivePage*>(page)) {
    if (!driverColumn(name)) columns->onChannelSelected(0, channel);
  } else if (!qobject_cast<ChatPage*>(page) || !driverColumn(name)) {
    say("open none");
    return;
  }
  say("open ok");
}

void driverAlias(const std::string& name, const std::string& alias) {
  ChatWidget* column = driverColumn(name);
  if (!column) {
    say("alias none");
    return;
  }
  if (column->overlayType() != ChatOverlayType::aliasSelector)
    column->showAliasSetupOverlay(column->channel());
  auto* field = column->findChild<QLineEdit*>(QStringLiteral("alias-field"));
  auto* save = column->findChild<QAbstractButton*>(QStringLiteral("alias-save"));
  if (!field || !save) {
    say("alias none");
    return;
  }
  // A typed alias: the input choice first (the card may start on another).
  if (auto* typed = column->findChild<QAbstractButton*>(QStringLiteral("alias-option-input")))
    typed->click();
  field->setText(QString::fromStdString(alias));
  save->click();
  say("alias ok");
}

void driverSend(const std::string& name, const std::string& text) {
  ChatWidget* column = driverColumn(name);
  if (!column || text.empty()) {
    say("send none");
    return;
  }
  column->expandComposer();
  column->textField()->setPlainText(QString::fromStdString(text));
  column->sendMsgPressed();
  say("send ok");
}

void driverRows(const std::string& name) {
  ChatWidget* column = driverColumn(name);
  auto* notify =
      column ? dynamic_cast<DynamicMessagesNotify*>(column->list()->notifier()) : nullptr;
  if (!notify) {
    say("rows 0");
    return;
  }
  std::vector<std::string> rows;
  for (const MsgDataUIPtr& m : notify->llist) {
    if (!m || m->msgData.type() != MsgType::text) continue;
    const char* state = !m->me ? "in" : m->sendFailed ? "failed" : m->isSent ? "sent" : "pending";
    rows.push_back("row " + m->alias() + "|" + m->msgData.content() + "|" + state);
  }
  say("rows " + std::to_string(rows.size()));
  for (const auto& row : rows) say(row);
}

// --- attachments (the picker test) ---
QCoro::Task<void> driverAttachments(int64_t dbid, int64_t key) {
  ProcMain* proc = AppState::instance().proc.get();
  std::shared_ptr<const MsgDataAttachments> record;
  if (proc) record = co_await proc->loadAttachments(dbid, key);
  if (!record || record->items.empty()) {
    say("attachments 0 - -");
    co_return;
  }
  std::string statuses, files;
  for (const auto& item : record->items) {
    statuses += (statuses.empty() ? "" : ",") + std::to_string(static_cast<int>(item.status));
    files += (files.empty() ? "" : ",") + item.fileCuid;
  }
  say("attachments " + std::to_string(record->items.size()) + " " + statuses + " " + files);
}

QCoro::Task<void> driverFile(int64_t dbid, std::string file) {
  ProcMain* proc = AppState::instance().proc.get();
  std::optional<vessa::Bytes> bytes;
  if (proc) bytes = co_await proc->loadAttachmentFile(dbid, std::move(file));
  if (!bytes) {
    say("file none -");
    co_return;
  }
  const QByteArray data(reinterpret_cast<const char*>(bytes->data()),
                        static_cast<qsizetype>(bytes->size()));
  say("file " + std::to_string(data.size()) + " " +
      QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toStdString());
}

bool driverAttachmentCommand(const std::string& command, std::istringstream& in) {
  int64_t dbid = 0;
  if (command == "attachments") {
    int64_t key = 0;
    in >> dbid >> key;
    startDetached(driverAttachments(dbid, key), [](const std::string& e) { say("error " + e); });
  } else if (command == "file") {
    std::string file;
    in >> dbid >> file;
    startDetached(driverFile(dbid, file), [](const std::string& e) { say("error " + e); });
  } else {
    return false;
  }
  return true;
}

QCoro::Task<void> driverAttach(int64_t dbid, std::vector<std::string> paths) {
  ChannelStateUIPtr channel = AppState::instance().connectionState.getChannelByDbid(dbid);
  if (!channel) {
    say("attached false -");
    co_return;
  }
  std::vector<std::string> names;
  for (const auto& p : paths) names.push_back(p.substr(p.find_last_of('/') + 1));
  const ProcSendAttachments sent = co_await AppActionsUI::sendAttachmentsOut(
      channel, paths, names, std::nullopt, AttachmentExportOptions{}, std::nullopt);
  say(std::string("attached ") + (sent.success ? "true " : "false ") +
      (sent.attachmentKey ? std::to_string(*sent.attachmentKey) : std::string("-")));
}

bool driverAttachCommand(const std::string& command, std::istringstream& in) {
  if (command != "attach") return false;
  int64_t dbid = 0;
  in >> dbid;
  std::vector<std::string> paths;
  for (std::string p; in >> p;) paths.push_back(p);
  startDetached(driverAttach(dbid, std::move(paths)),
                [](const std::string& e) { say("error " + e); });
  return true;
}

// The rest of the line after the command's first `skip` words.
std::string driverRest(std::istringstream& in) {
  std::string rest;
  std::getline(in, rest);
  const size_t start = rest.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : rest.substr(start);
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
  } else if (command == "top?") {
    Navigator* nav = MyApp::navigatorKey();
    const QString top =
        nav && nav->current() ? nav->current()->settings().name : QStringLiteral("-");
    const auto open = driverWindow ? ModalHost::open(driverWindow).size() : 0;
    say("top " + top.toStdString() + " " + std::to_string(open));
  } else if (command == "open") {
    std::string name;
    in >> name;
    driverOpen(name);
  } else if (command == "alias") {
    std::string name;
    in >> name;
    driverAlias(name, driverRest(in));
  } else if (command == "me") {
    std::string name;
    in >> name;
    ChannelStateUIPtr channel = driverChannelNamed(name);
    say("me " + (channel && channel->me && channel->me->hasAlias() ? channel->me->displayName()
                                                                   : std::string("-")));
  } else if (command == "send") {
    std::string name;
    in >> name;
    driverSend(name, driverRest(in));
  } else if (command == "rows") {
    std::string name;
    in >> name;
    driverRows(name);
  } else if (command == "quit") {
    startDetached(driverQuit(), [](const std::string& e) { say("error " + e); });
  } else if (!driverSharingCommand(command, in) && !driverAttachmentCommand(command, in) &&
             !driverAttachCommand(command, in)) {
    say("unknown " + command);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool entry = argc >= 5 && std::string(argv[1]) == "--entry";
  std::unique_ptr<QCoreApplication> application;
  if (entry) {
    application = std::make_unique<QApplication>(argc, argv);
    // The preferences where the program keeps them (under XDG_CONFIG_HOME).
    applyAppName();
  } else {
    application = std::make_unique<QCoreApplication>(argc, argv);
  }
  // The arguments after --entry, read as the plain mode reads its own.
  const int argCount = entry ? argc - 1 : argc;
  char** const args = entry ? argv + 1 : argv;
  if (argCount < 4) {
    std::cerr << "usage: ui_side_driver [--entry] <worker program> <data folder> <store key "
                 "folder> [worker arguments...]\n";
    return 2;
  }
  driverActionsLog = std::make_shared<DriverLogFilter>();
  AppActionsUI::setLog(std::make_shared<LevelLogger>(driverActionsLog, Qlog::prettyPrinterPlain(),
                                                     std::make_shared<DriverNoOutput>()));

  AppStateOptions options;
  options.workerProcess.program = QString::fromLocal8Bit(args[1]);
  options.workerProcess.arguments = {QStringLiteral("--store-key-dir"),
                                     QString::fromLocal8Bit(args[3])};
  for (int i = 4; i < argCount; ++i) options.workerProcess.arguments << QString::fromLocal8Bit(args[i]);
  // No notification service: the test's machine has none.
  const QString nowhere = QStringLiteral("unix:path=/nonexistent");
  options.sessionBus = QDBusConnection::connectToBus(nowhere, QStringLiteral("driver-session"));
  AppState& app = AppState::instance();
  app.args[QStringLiteral("dataDir")] = QString::fromLocal8Bit(args[2]);
  app.isForeground = true;
  app.configure(options);
  std::unique_ptr<QMainWindow> window;
  if (entry) {
    window = std::make_unique<QMainWindow>();
    driverWindow = window.get();
    const std::optional<int> code = appMain(
        {QStringLiteral("vornel"), QStringLiteral("--dataDir=") + QString::fromLocal8Bit(args[2])},
        *window);
    if (code) return *code;
  } else {
    startDetached(app.init(), [](const std::string& e) { say("error " + e); });
  }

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
  const int code = application->exec();
  window.reset();
  driverWindow = nullptr;
  AppState::resetForTests();
  return code;
}
