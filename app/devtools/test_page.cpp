#include "app/devtools/test_page.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/devtools/relay_simulator_ui.h"
#include "app/devtools/test_attachment_progress_page.h"
#include "app/devtools/test_page_relay_tools.h"
#include "app/dialogs/change_log_dialog.h"
#include "app/dialogs/intro_wizard_dialog.h"
#include "app/dialogs/invite_confirmation_page.h"
#include "app/dialogs/invite_loading_dialog.h"
#include "app/pagez/crypto_benchmark_page.h"
#include "app/pagez/crypto_self_test_page.h"
#include "app/proc/proc_main.h"
#include "app/proc/reply_waits.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/utilz/deep_link_handler.h"
#include "app/widgetz/desktop_aware_app_bar.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/std_widgetz.h"
#include "app/widgetz/toast.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/bloc/relay_state_ui.h"
#include "core/crypto/enc_dec_json.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/relay_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

using namespace std::chrono_literals;

namespace {

// The fixed values some buttons use.
constexpr const char* kTpDeepLinkChannel = "ref-gamma-demo-roomie-1";
constexpr const char* kTpDeepLinkInvite = "7c2e41b0-93fa-4d16-8b37-e05a6f9c21d4";
constexpr const char* kTpInviteFirst = "3a9d07e6-51bc-4f82-9e40-c7b1d25f6a14";
constexpr const char* kTpInviteSecond = "3a9d07e6-51bc-4f82-9e40-c7b1d25f6a13";
constexpr const char* kTpReactionUser = "h3kqe7wma1rjd9vb5xtn0ys2";
constexpr int64_t kTpReactionChannel = 3;
constexpr int64_t kTpCheckChannel = 4;
// The message check expects the numbers 1001 down to 299, newest first.
constexpr int64_t kTpCheckNewest = 1001;
constexpr int64_t kTpCheckCount = 703;

constexpr std::chrono::milliseconds kTpSyncSpinnerLength{5000};
constexpr std::chrono::milliseconds kTpBgActivityPhase{5000};
constexpr std::chrono::milliseconds kTpSentStateLength{3000};
constexpr std::chrono::milliseconds kTpPrevMsgsWait{5000};

const QColor kTpBlue(0x1e, 0x88, 0xe5);
const QColor kTpOrange(0xfb, 0x8c, 0x00);

void tpLog(const QString& line) { Qlog::log().info(line.toStdString()); }
void tpDebug(const QString& line) { Qlog::log().debug(line.toStdString()); }
void tpWarn(const QString& line) { Qlog::log().warning(line.toStdString()); }
void tpError(const QString& line) { Qlog::log().error(line.toStdString()); }
void tpFatal(const QString& line) { Qlog::log().fatal(line.toStdString()); }
void tpRunFailed(const std::string& error) { Qlog::log().error("[TEST] run failed: " + error); }

QString tpFlag(bool flag) { return flag ? QStringLiteral("true") : QStringLiteral("false"); }
QString tpText(const std::string& text) { return QString::fromStdString(text); }

ProcMain& tpWorker() {
  ProcMain* proc = AppState::instance().getProcInitSafe();
  if (!proc) throw BgServiceError(ProcMain::kNotConnectedText);
  return *proc;
}

vessa::Map tpCommand(const char* command, std::optional<int64_t> channelId = std::nullopt) {
  vessa::Map params;
  params[vessa::Value("command")] = vessa::Value(std::string(command));
  if (channelId) params[vessa::Value("channelId")] = vessa::Value(*channelId);
  return params;
}

// A developer command; false when the worker refused it or could not be asked.
QCoro::Task<bool> tpAskDebug(vessa::Map params) {
  const std::string name = params.find(vessa::Value("command"))->asText();
  try {
    QCoro::Task<bool> asking = tpWorker().debugCommands(std::move(params));
    co_return co_await std::move(asking);
  } catch (const std::exception& e) {
    Qlog::log().error("[TEST] debug command " + name + " failed: " + e.what());
  }
  co_return false;
}

QCoro::Task<void> tpDropAnswer(QCoro::Task<bool> task) { co_await std::move(task); }

// Sent without waiting; only the log sees the answer.
void tpSendDebug(const char* command) {
  startDetached(tpDropAnswer(tpAskDebug(tpCommand(command))), tpRunFailed);
}

QCoro::Task<void> tpDropRoute(QCoro::Task<std::optional<QVariant>> task) {
  co_await std::move(task);
}

// ---- runs that outlive the page: they hold no pointer to it ----

QCoro::Task<void> tpSleep(std::chrono::milliseconds delay) {
  AppState& app = AppState::instance();
  co_await app.taskScope().sleep(app.clock(), delay);
}

QCoro::Task<void> tpSyncSpinner() {
  AppState& app = AppState::instance();
  auto guard = app.taskScope().enter();
  std::vector<int64_t> relays;
  for (const auto& entry : app.connectionState.relayStateOnMap().entries())
    relays.push_back(entry.first);
  if (relays.empty()) {
    GlobalUIAlert::showError(QStringLiteral("Connect to at least one relay first"));
    co_return;
  }
  GlobalUIAlert::showInfo(QStringLiteral("Simulating relay sync (5s)..."), 2s);
  for (int64_t dbid : relays) AppActionsUI::procRelaySyncStart(dbid, dbid + 42);
  co_await tpSleep(kTpSyncSpinnerLength);
  guard.check();
  relays.clear();
  for (const auto& entry : app.connectionState.relayStateOnMap().entries())
    relays.push_back(entry.first);
  for (int64_t dbid : relays) AppActionsUI::procRelaySyncDone(dbid);
  GlobalUIAlert::showSuccess(QStringLiteral("Relay sync simulation complete"));
}

QCoro::Task<void> tpBgActivity() {
  AppState& app = AppState::instance();
  auto guard = app.taskScope().enter();
  std::vector<QString> names;
  for (const auto& [dbid, relay] : app.connectionState.relayStateOnMap().entries()) {
    if (names.size() == 3) break;
    const QString alias = tpText(relay->relayData->alias.value_or("")).trimmed();
    names.push_back(alias.isEmpty() ? QStringLiteral("Relay %1").arg(dbid) : alias);
  }
  while (names.size() < 3) names.push_back(QStringLiteral("Relay %1").arg(names.size() + 1));
  const QString& a = names[0];
  const QString& b = names[1];
  const QString& c = names[2];
  const std::vector<std::vector<QString>> phases = {
      {a + ": pulling cached messages", b + ": decrypting inbound queue"},
      {a + ": applying message batch 1/4", b + ": indexing attachment metadata",
       c + ": verifying sequence continuity"},
      {a + ": draining pending replay", c + ": downloading thumbnail previews"},
      {b + ": finalizing background updates", c + ": acking processed messages"}};
  GlobalUIAlert::showInfo(QStringLiteral("Simulating BG relay activity (20s)..."), 2s);
  for (size_t p = 0; p < phases.size(); ++p) {
    app.bgActivityState.update(true, phases[p],
                               QStringLiteral("Relays processing inbound work (%1/4)").arg(p + 1),
                               QString(), true);
    app.appStateNotify.notify();
    co_await tpSleep(kTpBgActivityPhase);
    guard.check();
  }
  AppActionsUI::procBgActivity(
      UIBgActivityCmd(false, false, "No background work", std::vector<std::string>{}, ""));
  GlobalUIAlert::showSuccess(QStringLiteral("20-second BG relay activity simulation complete"));
}

// Shows the newest own message of the open chat space as failed or queued for a while.
QCoro::Task<void> tpSentState(bool failed) {
  AppState& app = AppState::instance();
  auto guard = app.taskScope().enter();
  const ChannelStateUIPtr channel = app.currentChannel;
  if (!channel) {
    GlobalUIAlert::showError(QStringLiteral("Navigate into a chat channel before testing"));
    co_return;
  }
  MsgDataUIPtr mine;
  for (const MsgDataUIPtr& message : channel->messages()) {
    if (message->me) {
      mine = message;
      break;
    }
  }
  if (!mine) {
    GlobalUIAlert::showError(QStringLiteral(
        "Send a message in this channel first — need at least one of your own messages"));
    co_return;
  }
  channel->setMessageSendState(mine, false, failed);
  AppActionsUI::notifyUI(*channel, true);
  GlobalUIAlert::showInfo(failed ? QStringLiteral("Message set to failed (3s)...")
                                 : QStringLiteral("Message set to queued (3s)..."),
                          2s);
  co_await tpSleep(kTpSentStateLength);
  guard.check();
  channel->setMessageSendState(mine, true, failed ? false : mine->sendFailed);
  AppActionsUI::notifyUI(*channel, true);
  GlobalUIAlert::showSuccess(QStringLiteral("Message restored to sent"));
}

QCoro::Task<void> tpDeveloperMode() {
  AppState& app = AppState::instance();
  auto guard = app.taskScope().enter();
  const bool v = !app.settingsState.isDeveloperMode;
  tpWarn(QStringLiteral("[TEST] set developer mode: ") + tpFlag(v));
  app.settingsState.isDeveloperMode = v;
  try {
    QCoro::Task<bool> storing = tpWorker().setDeveloperMode(v);
    co_await std::move(storing);
    guard.check();
    if (app.settingsState.userSettings) {
      app.settingsState.userSettings->showRelayAlerts = v;
      app.settingsState.userSettings->showRelayTotalCount = v;
    }
    vessa::Map changed;
    changed[vessa::Value("showRelayAlerts")] = vessa::Value(v);
    changed[vessa::Value("showRelayTotalCount")] = vessa::Value(v);
    QCoro::Task<bool> settings = tpWorker().storeUserSettings(std::move(changed));
    co_await std::move(settings);
    guard.check();
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    tpError(QStringLiteral("[TEST] set developer mode failed: ") + QString::fromUtf8(e.what()));
    GlobalUIAlert::showError(QStringLiteral("Failed to store developer mode: ") +
                             QString::fromUtf8(e.what()));
    co_return;
  }
  GlobalUIAlert::showInfo(QStringLiteral("Developer mode set to ") + tpFlag(v), 2s);
}

// Checks that the chat space of dbid 4 holds the numbered burst messages, newest first.
QCoro::Task<void> tpCheckMessages() {
  AppState& app = AppState::instance();
  auto guard = app.taskScope().enter();
  tpDebug(QStringLiteral("[TEST] check all messages"));
  const ChannelStateUIPtr channel = app.connectionState.getChannelByDbid(kTpCheckChannel);
  if (!channel) {
    tpError(QStringLiteral("[TEST] button6() channel not found:  channelDbid: %1")
                .arg(kTpCheckChannel));
    co_return;
  }
  const QString name = tpText(channel->name());
  const auto count = static_cast<int64_t>(channel->messagesLength());
  tpLog(QStringLiteral("[TEST] 1 num messages to check: %1  %2").arg(count).arg(name));
  if (count < kTpCheckNewest) {
    AppActionsUI::getPrevMsgs(channel->dbid, kTpCheckNewest - count);
    co_await tpSleep(kTpPrevMsgsWait);
    guard.check();
    tpLog(QStringLiteral("[TEST] 2 num messages to check: %1  %2")
              .arg(channel->messagesLength())
              .arg(name));
  }
  const MsgDataUIList& messages = channel->messages();
  for (int64_t i = 0; i < kTpCheckCount && i < static_cast<int64_t>(messages.size()); ++i) {
    const MsgDataUIPtr& message = messages[static_cast<size_t>(i)];
    const int64_t expected = kTpCheckNewest - i;
    if (message->msgData.content().find(std::to_string(expected)) != std::string::npos) continue;
    tpLog(QStringLiteral("[TEST] button6() message integrity check FAILED for msgSeq: %1")
              .arg(expected));
    // The message's kind, time and sender; its text stays out of the log.
    tpLog(QStringLiteral("[TEST] ") + tpText(message->toString()));
    break;
  }
  tpLog(QStringLiteral("[TEST] message integrity check COMPLETE for channel: ") + name);
}

QCoro::Task<void> tpLifecycleCommand(const char* command, int64_t channelDbid, QString success,
                                     QString failure, bool failureIsWarning) {
  QCoro::Task<bool> asking = tpAskDebug(tpCommand(command, channelDbid));
  const bool ok = co_await std::move(asking);
  if (ok) {
    GlobalUIAlert::showSuccess(success);
  } else if (failureIsWarning) {
    GlobalUIAlert::showWarning(failure);
  } else {
    GlobalUIAlert::showError(failure);
  }
}

void tpBurst(std::vector<ChannelStateUIPtr> channels, int64_t count) {
  RelaySimulatorUI& simulator = *AppState::instance().relaySimulator;
  simulator.init(std::move(channels));
  startDetached(simulator.burst(count), tpRunFailed);
}

// ---- runs that show dialogs or pages over the page ----

QString tpChannelText(const std::shared_ptr<const ChannelData>& channel) {
  return channel ? tpText(channel->toString()) : QStringLiteral("null");
}

QCoro::Task<SharePkgResult> tpWtfLoad(InviteLoader inner, std::shared_ptr<InviteSharedChannel> kept,
                                      QString inviteFingerprint) {
  const SharePkgResult result = co_await inner();
  tpFatal(QStringLiteral("[WTF] invite ") + inviteFingerprint +
          QStringLiteral(" SharePkgResult: ") + kept->resultText());
  tpFatal(QStringLiteral("[WTF] invite ") + inviteFingerprint + QStringLiteral(" channel: ") +
          tpChannelText(kept->channel));
  co_return result;
}

// Fetches the invite like the invite flow does and writes what came back to the log.
InviteLoader tpWtfLoader(const char* code, const std::shared_ptr<InviteSharedChannel>& kept) {
  InviteLoader inner =
      workerInviteLoader(QString::fromLatin1(code), kept, AppState::instance().clock());
  const QString fingerprint = tpText(secretFingerprint(code));
  return [inner, kept, fingerprint] { return tpWtfLoad(inner, kept, fingerprint); };
}

QCoro::Task<void> tpInviteDialogs(QPointer<TestPage> page) {
  auto kept = std::make_shared<InviteSharedChannel>();
  InviteLoader first = tpWtfLoader(kTpInviteFirst, kept);
  QCoro::Task<std::optional<InviteLoadingData>> firstDialog =
      showInviteLoadingDialog(page.data(), first);
  std::optional<InviteLoadingData> done = co_await std::move(firstDialog);
  if (!page) co_return;
  kept = std::make_shared<InviteSharedChannel>();
  InviteLoader second = tpWtfLoader(kTpInviteSecond, kept);
  QCoro::Task<std::optional<InviteLoadingData>> secondDialog =
      showInviteLoadingDialog(page.data(), second);
  done = co_await std::move(secondDialog);
  tpLog(QStringLiteral("[TEST] Invite Loading Dialog Result: ") +
        (done ? tpText(inviteResultText(done->result)) : QStringLiteral("null")));
  tpLog(QStringLiteral("[TEST] SharePkgResult: ") + kept->resultText());
  tpLog(QStringLiteral("[TEST] New ChannelStateUI: ") + tpChannelText(kept->channel));
}

QCoro::Task<void> tpInviteConfirmation(QPointer<TestPage> page) {
  tpWarn(QStringLiteral("[TEST] show invite confirmation page"));
  const auto& channels = AppState::instance().connectionState.channelStates();
  Navigator* navigator = page ? Navigator::of(page) : nullptr;
  if (channels.empty()) {
    GlobalUIAlert::showError(QStringLiteral("No channels available for testing"));
    co_return;
  }
  if (!navigator) co_return;
  const ChannelStateUIPtr channel = channels.front();
  std::shared_ptr<Route> route =
      Route::standard([channel] { return new InviteConfirmationPage(channel, false); },
                      {QStringLiteral("/InviteConfirmationPage"), {}});
  QCoro::Task<std::optional<QVariant>> pushed = navigator->push(route);
  const std::optional<QVariant> answer = co_await std::move(pushed);
  std::optional<InviteConfirmationResult> result;
  if (answer) result = static_cast<InviteConfirmationResult>(answer->toInt());
  tpLog(QStringLiteral("[TEST] InviteConfirmationPage result: ") +
        (result ? tpText(inviteResultText(*result)) : QStringLiteral("null")));
  if (result == InviteConfirmationResult::joined) {
    GlobalUIAlert::showSuccess(QStringLiteral("User joined the channel!"));
  } else if (result == InviteConfirmationResult::declined) {
    GlobalUIAlert::showWarning(QStringLiteral("User declined the invite"));
  } else {
    GlobalUIAlert::showInfo(QStringLiteral("User went back without action"));
  }
}

QCoro::Task<void> tpResetApp(QPointer<TestPage> page) {
  tpDebug(QStringLiteral("[TEST] reset app"));
  QCoro::Task<bool> asking = StdWidgetz::showNoYesDialog(
      page.data(), QStringLiteral("Delete all data and restart app?"), QStringLiteral("Keep"),
      QStringLiteral("Reset App"), QStringLiteral("Delete"));
  const bool confirmed = co_await std::move(asking);
  if (!confirmed) co_return;
  // The worker's answer is checked: a refused or failed wipe reports and keeps the app running.
  // Unlike the settings page's reset, the preferences stay.
  QCoro::Task<void> reset = AppActionsUI::resetApp(false);
  co_await std::move(reset);
}

}  // namespace

// ---------------------------------------------------------------- the page

TestPage::TestPage(std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), onClose_(std::move(onClose)), alerts_(this) {
  setObjectName(QStringLiteral("TestPage"));
  setAutoFillBackground(true);
  const Theme& theme = ThemeFactory::current();
  QPalette pal = palette();
  pal.setColor(QPalette::Window, theme.scaffoldBackground.isValid() ? theme.scaffoldBackground
                                                                    : theme.scheme.surface);
  setPalette(pal);
  relayTools_ = new TestPageRelayTools(this);

  auto* title = MyText::label(QStringLiteral("Admin Page"), theme.appBar.titleStyle.color.isValid()
                                                                ? theme.appBar.titleStyle
                                                                : theme.textTheme.titleLarge);
  title->setObjectName(QStringLiteral("TestPageTitle"));
  const QColor iconColor =
      theme.appBar.iconColor.isValid() ? theme.appBar.iconColor : theme.scheme.onSurface;
  auto* close = new QToolButton;
  close->setObjectName(QStringLiteral("TestPageClose"));
  close->setAutoRaise(true);
  close->setToolTip(QStringLiteral("Close"));
  close->setIcon(kitIcon(KitIcon::close, iconColor));
  close->setEnabled(static_cast<bool>(onClose_));
  connect(close, &QToolButton::clicked, this, [this] {
    if (onClose_) onClose_();
  });
  auto* bar = new DesktopAwareAppBar(title, {close}, true, !onClose_, this);
  connect(bar, &DesktopAwareAppBar::popRequested, this, [this] {
    if (Navigator* n = Navigator::of(this)) n->maybePop();
  });
  appBar_ = bar;

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("TestPageScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setWidget(buildBody());
  body_ = scroll;
}

TestPage::~TestPage() = default;

void TestPage::initState() {
  if (!onClose_) alerts_.initState();
}
void TestPage::didChangeDependencies() {
  if (!onClose_) alerts_.didChangeDependencies();
}
void TestPage::onFirstFrame() {
  if (!onClose_) alerts_.onFirstFrame();
}
void TestPage::dispose() {
  if (!onClose_) alerts_.dispose();
}

void TestPage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  appBar_->setGeometry(0, 0, width(), DesktopAwareAppBar::kHeight);
  body_->setGeometry(0, DesktopAwareAppBar::kHeight, width(),
                     height() - DesktopAwareAppBar::kHeight);
}

QPushButton* TestPage::buttonW(const QString& label, std::function<void()> action,
                               const QColor& color) {
  const Theme& theme = ThemeFactory::current();
  auto* button = new QPushButton(label);
  button->setObjectName(QStringLiteral("TestPageButton"));
  button->setFixedHeight(kButtonHeight);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 10px;"
                     " font-weight: 600; padding: 0 6px; }"
                     " QPushButton:pressed { background: %3; }")
          .arg(theme.scheme.surfaceContainerHigh.name(QColor::HexArgb), color.name(QColor::HexArgb),
               theme.scheme.surfaceContainerHighest.name(QColor::HexArgb)));
  QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] {
    if (action) action();
  });
  return button;
}

QWidget* TestPage::genButtonRow(const QStringList& labels,
                                const std::vector<std::function<void()>>& actions,
                                const QColor& color) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  for (qsizetype i = 0; i < labels.size(); ++i)
    line->addWidget(buttonW(labels[i], actions[static_cast<size_t>(i)], color), 1);
  return row;
}

QWidget* TestPage::buildBody() {
  const Theme& theme = ThemeFactory::current();
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("TestPageBody"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(16, 12, 16, 16);
  column->setSpacing(8);
  const auto heading = [&](const QString& text) {
    auto* label = MyText::label(text, TextStyle(theme.scheme.onSurface, 18, 700));
    column->addSpacing(6);
    column->addWidget(label);
  };
  using A = std::function<void()>;
  const auto row = [&](QStringList labels, std::vector<A> actions, const QColor& color) {
    column->addWidget(genButtonRow(labels, actions, color));
  };
  const A none = [this] { button0(); };

  heading(QStringLiteral("Beta Tools"));
  row({"log", "event log", "???"}, {[this] { button2(); }, [this] { button1(); }, none}, kTpBlue);
  row({"wolfssl", "benchmark", "???"},
      {[this] { buttonWolfssl(); }, [this] { buttonBenchmark(); }, none}, kTpBlue);

  heading(QStringLiteral("Debug"));
  TestPageRelayTools* tools = relayTools_;
  row({"+ relay", "+ rp", "+ ultra"},
      {[tools] { tools->buttonDebugAddRelay(); }, [tools] { tools->buttonDebugAddRelayPool(); },
       [tools] { tools->buttonDebugAddUltraPool(); }},
      kTpOrange);
  row({"std-tls", "ext-tls", "certs"},
      {[tools] { tools->buttonTestStandardRelayTls(); },
       [tools] { tools->buttonTestExtendedRelayTls(); },
       [tools] { tools->buttonViewExtendedRelayTlsCerts(); }},
      kTpOrange);
  row({"reset app", "seed", "dev mode"},
      {[this] { button4(); }, [this] { button3(); }, [this] { button9(); }}, kTpBlue);
  row({"UI alias", "print", "printBG"},
      {[this] { button20(); }, [this] { button21(); }, [this] { button19(); }}, kTpOrange);
  row({"p-rpool", "p-relays", "p-chans"},
      {[this] { button27(); }, [this] { button28(); }, [this] { button29(); }}, kTpBlue);
  row({"+msg 11", "101", "1001"},
      {[this] { button22(); }, [this] { button23(); }, [this] { button24(); }}, kTpOrange);
  row({"+lifecycle", "verify purge", "???"},
      {[this] { buttonInjectLifecycle(); }, [this] { buttonVerifyPurge(); }, none}, kTpBlue);
  row({"me", "others", "show chd"},
      {[this] { button7(); }, [this] { button8(); }, [this] { button17(); }}, kTpOrange);
  row({"intro-d", "alias-d", "???"}, {[this] { button10(); }, [this] { button6(); }, none},
      kTpBlue);
  row({"check msg", "send-a", "fix"},
      {[this] { button11(); }, [this] { button12(); }, [this] { button13(); }}, kTpOrange);
  row({"invite-d1", "invite-d2", "chglog"},
      {[this] { button18(); }, [this] { button25(); }, [this] { button16(); }}, kTpBlue);
  row({"notify", "send-r", "alert-1"},
      {[this] { button14(); }, [this] { button15(); }, [this] { buttonAlert1(); }}, kTpOrange);
  row({"deep-c", "deep-i", "FCM refresh"},
      {[this] { button5(); }, [this] { button26(); }, [this] { buttonFCMRefresh(); }}, kTpBlue);
  row({"attach-p", "alert-all", "???"},
      {[this] { buttonAttachProgress(); }, [this] { button14(); }, none}, kTpOrange);
  row({"sync-sp", "sync-20", "msg-queue"},
      {[this] { buttonTestSyncSpinner(); }, [this] { buttonTestBgActivitySpinner(); },
       [this] { buttonTestMsgQueued(); }},
      kTpBlue);
  row({"msg-fail", "???", "???"}, {[this] { buttonTestMsgFailed(); }, none, none}, kTpOrange);

  const AppState& app = AppState::instance();
  auto* dataDir = MyText::label(QStringLiteral("App Data Dir: ") + app.dataDir,
                                TextStyle(theme.scheme.onSurfaceVariant, 13));
  dataDir->setObjectName(QStringLiteral("TestPageDataDir"));
  dataDir->setWordWrap(true);
  dataDir->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addSpacing(8);
  column->addWidget(dataDir);
  column->addStretch(1);

  auto* footer = new QWidget;
  auto* footerLine = new QHBoxLayout(footer);
  footerLine->setContentsMargins(0, 8, 0, 0);
  auto* back = new QPushButton(QStringLiteral("Back"));
  back->setObjectName(QStringLiteral("TestPageBack"));
  back->setIcon(kitIcon(KitIcon::backArrow, theme.scheme.primary));
  back->setFlat(true);
  connect(back, &QPushButton::clicked, this, [this] { buttonBack(); });
  footerLine->addWidget(back);
  footerLine->addStretch(1);
  const QString version =
      app.packageInfo ? app.packageInfo->version + QLatin1Char(':') + app.packageInfo->buildNumber
                      : QString();
  auto* versionText = MyText::label(version, TextStyle(theme.scheme.onSurfaceVariant, 13));
  versionText->setObjectName(QStringLiteral("TestPageVersion"));
  footerLine->addWidget(versionText);
  column->addWidget(footer);
  return body;
}

void TestPage::push(std::function<QWidget*()> page) {
  Navigator* navigator = Navigator::of(this);
  if (!navigator) return;
  startDetached(tpDropRoute(navigator->push(Route::standard(std::move(page)))), tpRunFailed);
}

void TestPage::pushNamed(const QString& route) {
  Navigator* navigator = Navigator::of(this);
  if (!navigator) return;
  startDetached(tpDropRoute(navigator->pushNamed(route)), tpRunFailed);
}

// ---- the handlers ----

void TestPage::button1() { pushNamed(QStringLiteral("/EventsViewerPage")); }
void TestPage::button2() { pushNamed(QStringLiteral("/LogViewerPage")); }
void TestPage::buttonWolfssl() {
  push([] { return new CryptoSelfTestPage; });
}
void TestPage::buttonBenchmark() {
  push([] { return new CryptoBenchmarkPage; });
}
void TestPage::buttonAttachProgress() {
  push([] { return new TestAttachmentProgressPage; });
}

void TestPage::button3() {
  GlobalUIAlert::showWarning(QStringLiteral("Seeded DB for Test"), 10s);
  tpSendDebug("seed");
}

void TestPage::button4() { startDetached(tpResetApp(this), tpRunFailed); }

void TestPage::button5() {
  tpDebug(QStringLiteral("[TEST] DeepLinks Channel"));
  DeepLinkArgsData link;
  link.channelId = QString::fromLatin1(kTpDeepLinkChannel);
  startDetached(DeepLinkHandler::handle(link, GlobalUIAlert::currentPageContext), tpRunFailed);
}

void TestPage::button26() {
  tpDebug(QStringLiteral("[TEST] DeepLinks Invite"));
  DeepLinkArgsData link;
  link.inviteCode = QString::fromLatin1(kTpDeepLinkInvite);
  startDetached(DeepLinkHandler::handle(link, GlobalUIAlert::currentPageContext), tpRunFailed);
}

void TestPage::button6() { startDetached(tpCheckMessages(), tpRunFailed); }

void TestPage::button7() {
  const AppState& app = AppState::instance();
  tpFatal(QStringLiteral("[TEST] show me"));
  if (!app.myself) {
    tpFatal(QStringLiteral("[TEST] null"));
    return;
  }
  tpFatal(QStringLiteral("[TEST] ") + tpText(app.myself->toString()));
  vessa::Map map = app.myself->toMap();
  // The push token is a secret: the dump shows its fingerprint.
  if (app.myself->fcmToken)
    map[vessa::Value("fcmToken")] = vessa::Value(secretFingerprint(*app.myself->fcmToken));
  tpFatal(QStringLiteral("[TEST] JSON:\n") + tpText(EncDecJson::toJsonText(map)));
}

void TestPage::button8() { tpFatal(QStringLiteral("[TEST] show others")); }

void TestPage::button9() { startDetached(tpDeveloperMode(), tpRunFailed); }

void TestPage::button10() {
  tpWarn(QStringLiteral("[TEST] init Relays"));
  QPointer<TestPage> self(this);
  startDetached(
      [](QPointer<TestPage> page) -> QCoro::Task<void> {
        if (page) co_await IntroWizardDialog::show(page);
      }(self),
      tpRunFailed);
}

void TestPage::button12() {
  tpWarn(QStringLiteral("[TEST] send alias response message"));
  tpSendDebug("test_send_alias_response");
}

void TestPage::button13() {
  tpWarn(QStringLiteral("[TEST] fixing channel id counter after prev bug messed it up"));
  tpSendDebug("fix_channel_dbid_counter");
}

void TestPage::button14() {
  tpWarn(QStringLiteral("[TEST] showing global alerts"));
  GlobalUIAlert::showWarning(QStringLiteral("This is a warning alert"), 1s);
  GlobalUIAlert::showInfo(QStringLiteral("This is an info alert"), 1s);
  GlobalUIAlert::showError(QStringLiteral("This is an error alert"), 1s);
  GlobalUIAlert::showSuccess(QStringLiteral("This is a success alert"), 1s);
  GlobalUIAlert::showSuccess(
      QStringLiteral("This is a success alert. This is a success alert. This is a success alert. "
                     "This is a success alert"),
      1s);
}

void TestPage::button15() {
  tpLog(QStringLiteral("[TEST] Reaction Tests"));
  const Clock& clock = AppState::instance().clock();
  for (const char* emoji : {"💋", "💕", "💯"}) {
    const UIChannelReactionCmd reaction(kTpReactionChannel, clock.nowMs(), emoji, kTpReactionUser,
                                        true);
    AppActionsUI::procUIChannelReaction(reaction);
  }
}

void TestPage::button16() {
  tpLog(QStringLiteral("[TEST] show changelog popup"));
  QPointer<TestPage> self(this);
  startDetached(
      [](QPointer<TestPage> page) -> QCoro::Task<void> {
        if (page) co_await ChangeLogDialog::show(page);
      }(self),
      tpRunFailed);
}

void TestPage::button17() {
  const AppState& app = AppState::instance();
  const QString token = app.myself && app.myself->fcmToken
                            ? tpText(secretFingerprint(*app.myself->fcmToken))
                            : QStringLiteral("null");
  tpLog(QStringLiteral("[TEST] button17 pressed... fcmToken: ") + token);
  for (const auto& pool : app.connectionState.relayPools())
    tpLog(QStringLiteral("[TEST] relayPool: ") + tpText(pool->toString()));
}

void TestPage::button18() { startDetached(tpInviteDialogs(this), tpRunFailed); }

void TestPage::button19() {
  tpLog(QStringLiteral("[TEST] print BG"));
  tpSendDebug("myselfdata");
  tpSendDebug("log_channels");
}

void TestPage::button20() {
  tpLog(QStringLiteral("[TEST] Alias Update Tests"));
  const std::vector<std::pair<const char*, const char*>> updates = {
      {"some-uuid-1234", "big new alias"},
      {"some-uuid-1235", "ooff art ted"},
      {"some-uuid-1236", "the last alias"}};
  for (const auto& [uuid, alias] : updates) {
    const UISomebodyAliasUpdateCmd update(kTpReactionChannel, uuid, alias, true);
    AppActionsUI::procSomebodyAliasUpdate(update);
  }
}

void TestPage::button21() {
  const AppState& app = AppState::instance();
  tpLog(QStringLiteral("[TEST] print all relay pools"));
  for (const auto& entry : app.connectionState.relayPoolMap().entries())
    tpLog(QStringLiteral("[TEST] relayPool: ") + tpText(entry.second->toString()));
  // A relay's text leaves its access token out.
  tpLog(QStringLiteral("[TEST] print all relays"));
  for (const auto& relay : app.connectionState.relayStates())
    tpLog(QStringLiteral("[TEST] relay: ") + tpText(relay->toString()));
  tpLog(QStringLiteral("[TEST] print all channels"));
  for (const auto& channel : app.connectionState.channelStates())
    tpLog(QStringLiteral("[TEST] channel: ") + tpText(channel->toString()));
}

void TestPage::button22() {
  tpLog(QStringLiteral("[TEST] button22() send 11 messages..."));
  tpBurst(AppState::instance().connectionState.channelStates(), 11);
}

void TestPage::button23() {
  tpLog(QStringLiteral("[TEST] button23() send 101 messages..."));
  tpBurst(AppState::instance().connectionState.channelStates(), 101);
}

void TestPage::button24() {
  const ChannelStateUIPtr channel = AppState::instance().currentChannel;
  tpLog(QStringLiteral("[TEST] button24() send 1001 messages...(") +
        (channel ? tpText(channel->name()) : QStringLiteral("null")) + QLatin1Char(')'));
  if (!channel) {
    GlobalUIAlert::showError(QStringLiteral("Open a channel first, then run message burst"));
    return;
  }
  tpBurst({channel}, kTpCheckNewest);
}

void TestPage::button25() { startDetached(tpInviteConfirmation(this), tpRunFailed); }

void TestPage::button27() {
  tpLog(QStringLiteral("[TEST] print relay pools"));
  tpSendDebug("log_relay_pools");
}

void TestPage::button28() {
  tpLog(QStringLiteral("[TEST] print relays"));
  tpSendDebug("log_relays");
}

void TestPage::button29() {
  tpLog(QStringLiteral("[TEST] print channels"));
  tpSendDebug("log_channels");
}

void TestPage::buttonAlert1() {
  GlobalUIAlert::showSuccess(QStringLiteral("Alert system OK ✓"), 3s);
}

void TestPage::buttonFCMRefresh() {
  tpLog(QStringLiteral("[TEST] FCM Force Refresh - starting..."));
  GlobalUIAlert::showWarning(QStringLiteral("Forcing FCM token refresh..."), 2s);
  const std::optional<QString> token = AppState::instance().fcm.forceRefreshToken();
  if (!token) {
    tpError(QStringLiteral("[TEST] FCM refresh failed - no token returned"));
    GlobalUIAlert::showError(QStringLiteral("FCM refresh failed!"), 3s);
    return;
  }
  tpLog(QStringLiteral("[TEST] Token changed: true"));
  GlobalUIAlert::showSuccess(QStringLiteral("FCM token refreshed!\nChanged: true"), 5s);
}

void TestPage::buttonInjectLifecycle() {
  const ChannelStateUIPtr channel = AppState::instance().currentChannel;
  if (!channel) {
    GlobalUIAlert::showError(QStringLiteral("Open a channel first, then run lifecycle injection"));
    return;
  }
  tpLog(QStringLiteral("[TEST] injectTestMessages for channel %1").arg(channel->dbid));
  startDetached(
      tpLifecycleCommand("injectTestMessages", channel->dbid,
                         QStringLiteral("Lifecycle test messages injected"),
                         QStringLiteral("Failed to inject lifecycle test messages"), false),
      tpRunFailed);
}

void TestPage::buttonVerifyPurge() {
  const ChannelStateUIPtr channel = AppState::instance().currentChannel;
  if (!channel) {
    GlobalUIAlert::showError(QStringLiteral("Open a channel first, then run purge verification"));
    return;
  }
  startDetached(
      tpLifecycleCommand(
          "verifyChannelPurge", channel->dbid,
          QStringLiteral("Purge verification passed (all channel buckets are empty)"),
          QStringLiteral("Purge verification failed. Check [PVERIFY] log line for residual counts"),
          true),
      tpRunFailed);
}

void TestPage::buttonTestSyncSpinner() { startDetached(tpSyncSpinner(), tpRunFailed); }
void TestPage::buttonTestBgActivitySpinner() { startDetached(tpBgActivity(), tpRunFailed); }
void TestPage::buttonTestMsgQueued() { startDetached(tpSentState(false), tpRunFailed); }
void TestPage::buttonTestMsgFailed() { startDetached(tpSentState(true), tpRunFailed); }

void TestPage::buttonBack() {
  Toast::show(this, QStringLiteral("No back, already at root page"), Toast::kDefaultLength,
              &AppState::instance().clock());
}
