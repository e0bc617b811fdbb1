// The developer page's log helpers, its developer commands and the runs that may outlive the
// page: they hold no pointer to it, sleep on the application state's scope (so nothing waits on
// once that state is gone) and report through the global alerts. UI thread only.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ChannelStateUI;

namespace test_page_runs {

// The message check expects the numbers 1001 down to 299, newest first.
constexpr int64_t kCheckNewest = 1001;

// UI log lines at their levels.
void log(const QString& line);
void debug(const QString& line);
void warn(const QString& line);
void error(const QString& line);
void fatal(const QString& line);
// What a detached run that failed leaves in the log.
void runFailed(const std::string& what);
QString text(const std::string& s);

// A developer command sent without waiting; only the log sees its answer.
void sendDebug(const char* command);
// A developer command about `channelDbid` whose answer picks the alert: success, else failure
// (a warning when `failureIsWarning`, else an error).
QCoro::Task<void> lifecycleCommand(const char* command, int64_t channelDbid, QString success,
                                   QString failure, bool failureIsWarning);

// "sync-sp": every connected relay syncs for 5 s.
QCoro::Task<void> relaySync();
// "sync-20": four phases of 5 s of background activity on the first three connected relays.
QCoro::Task<void> bgActivity();
// "msg-fail" / "msg-queue": the open chat space's newest own message, for 3 s.
QCoro::Task<void> sentState(bool failed);
// "dev mode": flips developer mode and the two relay settings with it.
QCoro::Task<void> developerMode();
// "alias-d": checks the numbered messages of the chat space of dbid 4.
QCoro::Task<void> checkMessages();
// A burst of `count` messages into the first of `channels` (not awaited).
void burst(std::vector<std::shared_ptr<ChannelStateUI>> channels, int64_t count);

}  // namespace test_page_runs
