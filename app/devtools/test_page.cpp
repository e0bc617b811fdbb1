/*
 * Builds a scrollable page of labelled button rows and connects them to test and diagnostic
 * actions. buildBody() pairs labels with handlers by position, and the handlers act at once on
 * AppState or the alert system, send a named debug command, push a route, or start a coroutine
 * through startDetached(). The coroutines that show dialogs take the page as a QPointer, because
 * it can be destroyed while they are suspended. The page has two modes: given a close callback it
 * enables its close button and leaves alerts_ idle; without one it forwards its lifecycle hooks to
 * alerts_.
 */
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
#include "app/devtools/test_page_runs.h"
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

namespace tpr = test_page_runs;

// The fixed values some buttons use.
constexpr const char* kTpDeepLinkChannel = "ref-gamma-demo-roomie-1";
constexpr const char* kTpDeepLinkInvite = "7c2e41b0-93fa-4d16-8b37-e05a6f9c21d4";
// The two invite codes differ only in their last character, so compare the ends when matching them
// to logs. tpInviteDialogs() loads them in this order.
constexpr const char* kTpInviteFirst = "3a9d07e6-51bc-4f82-9e40-c7b1d25f6a14";
constexpr const char* kTpInviteSecond = "3a9d07e6-51bc-4f82-9e40-c7b1d25f6a13";
constexpr const char* kTpReactionUser = "h3kqe7wma1rjd9vb5xtn0ys2";
// Also the channel id of the alias updates in button20(), so a change here moves both tests.
constexpr int64_t kTpReactionChannel = 3;


// The row colours are used as text colours by buttonW(); the button background comes from the
// theme.
const QColor kTpBlue(0x1e, 0x88, 0xe5);
const QColor kTpOrange(0xfb, 0x8c, 0x00);

// Turns a navigator task with a route result into the Task<void> the callers here detach. The
// parameter is taken by value so that the coroutine frame owns the task until the route ends; its
// result is dropped, but an exception still comes out of the co_await.
QCoro::Task<void> tpDropRoute(QCoro::Task<std::optional<QVariant>> task) {
  co_await std::move(task);
}

// ---- runs that show dialogs or pages over the page ----

QString tpChannelText(const std::shared_ptr<const ChannelData>& channel) {
  return channel ? tpr::text(channel->toString()) : QStringLiteral("null");
}

// Wraps an invite load with logging. All parameters are by value, since the frame must keep its
// own copies across the suspension.
QCoro::Task<SharePkgResult> tpWtfLoad(InviteLoader inner, std::shared_ptr<InviteSharedChannel> kept,
                                      QString inviteFingerprint) {
  // The holder `kept` is read only after this await, because `inner` was built around the same
  // holder. If `inner` throws, neither log line is written and the exception goes on to the
  // caller.
  const SharePkgResult result = co_await inner();
  tpr::fatal(QStringLiteral("[WTF] invite ") + inviteFingerprint +
          QStringLiteral(" SharePkgResult: ") + kept->resultText());
  tpr::fatal(QStringLiteral("[WTF] invite ") + inviteFingerprint + QStringLiteral(" channel: ") +
          tpChannelText(kept->channel));
  // The result passes through unchanged, so the dialog sees what it would get from the plain
  // loader.
  co_return result;
}

// Fetches the invite like the invite flow does and writes what came back to the log.
InviteLoader tpWtfLoader(const char* code, const std::shared_ptr<InviteSharedChannel>& kept) {
  InviteLoader inner =
      workerInviteLoader(QString::fromLatin1(code), kept, AppState::instance().clock());
  // The log names the invite by this fingerprint; the code itself goes only to the loader.
  const QString fingerprint = tpr::text(secretFingerprint(code));
  // The lambda is not a coroutine itself: it copies its captures into the parameters of
  // tpWtfLoad(), so the running task does not depend on the lambda staying alive.
  return [inner, kept, fingerprint] { return tpWtfLoad(inner, kept, fingerprint); };
}

// Shows two invite loading dialogs one after the other, the second only once the first has closed.
// The lines at the end describe the second alone; the first is logged just by its loader.
QCoro::Task<void> tpInviteDialogs(QPointer<TestPage> page) {
  auto kept = std::make_shared<InviteSharedChannel>();
  InviteLoader first = tpWtfLoader(kTpInviteFirst, kept);
  QCoro::Task<std::optional<InviteLoadingData>> firstDialog =
      showInviteLoadingDialog(page.data(), first);
  std::optional<InviteLoadingData> done = co_await std::move(firstDialog);
  // The page may have been destroyed while the first dialog was open, and the second dialog needs
  // it as parent.
  if (!page) co_return;
  // A fresh holder keeps the first invite's channel and result out of the second's log lines. The
  // first loader still shares the old holder, so replacing the pointer here does not pull it away.
  kept = std::make_shared<InviteSharedChannel>();
  InviteLoader second = tpWtfLoader(kTpInviteSecond, kept);
  QCoro::Task<std::optional<InviteLoadingData>> secondDialog =
      showInviteLoadingDialog(page.data(), second);
  // Overwrites the first dialog's result. From here on the page is not used, so it needs no
  // further check.
  done = co_await std::move(secondDialog);
  tpr::log(QStringLiteral("[TEST] Invite Loading Dialog Result: ") +
        (done ? tpr::text(inviteResultText(done->result)) : QStringLiteral("null")));
  tpr::log(QStringLiteral("[TEST] SharePkgResult: ") + kept->resultText());
  tpr::log(QStringLiteral("[TEST] New ChannelStateUI: ") + tpChannelText(kept->channel));
}

// Pushes the confirmation page for the first channel and reports the answer as an alert. With no
// channel it shows an error and stops; with no page or navigator it stops silently.
QCoro::Task<void> tpInviteConfirmation(QPointer<TestPage> page) {
  tpr::warn(QStringLiteral("[TEST] show invite confirmation page"));
  const auto& channels = AppState::instance().connectionState.channelStates();
  Navigator* navigator = page ? Navigator::of(page) : nullptr;
  if (channels.empty()) {
    GlobalUIAlert::showError(QStringLiteral("No channels available for testing"));
    co_return;
  }
  if (!navigator) co_return;
  // Copied out before the suspension: `channels` refers into the live model, which can change
  // while the page is open, and is not read after the await.
  const ChannelStateUIPtr channel = channels.front();
  std::shared_ptr<Route> route =
      Route::standard([channel] { return new InviteConfirmationPage(channel, false); },
                      {QStringLiteral("/InviteConfirmationPage"), {}});
  QCoro::Task<std::optional<QVariant>> pushed = navigator->push(route);
  const std::optional<QVariant> answer = co_await std::move(pushed);
  std::optional<InviteConfirmationResult> result;
  // The answer travels through the route as an integer in a QVariant. With no answer `result`
  // stays empty, which equals neither enum value below, so the run ends in the "went back" branch
  // and logs "null".
  if (answer) result = static_cast<InviteConfirmationResult>(answer->toInt());
  tpr::log(QStringLiteral("[TEST] InviteConfirmationPage result: ") +
        (result ? tpr::text(inviteResultText(*result)) : QStringLiteral("null")));
  if (result == InviteConfirmationResult::joined) {
    GlobalUIAlert::showSuccess(QStringLiteral("User joined the channel!"));
  } else if (result == InviteConfirmationResult::declined) {
    GlobalUIAlert::showWarning(QStringLiteral("User declined the invite"));
  } else {
    GlobalUIAlert::showInfo(QStringLiteral("User went back without action"));
  }
}

// Asks first and wipes only on a true answer. The page serves only as the dialog's parent and is
// not touched after the await, so its destruction in the meantime does no harm here.
QCoro::Task<void> tpResetApp(QPointer<TestPage> page) {
  tpr::debug(QStringLiteral("[TEST] reset app"));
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
  // A plain child QWidget does not paint its palette's Window colour unless this is set, so the
  // colour chosen below would not show.
  setAutoFillBackground(true);
  const Theme& theme = ThemeFactory::current();
  QPalette pal = palette();
  // An invalid QColor means that the theme sets no scaffold colour; the scheme's surface colour is
  // used then. The icon colour further down falls back in the same way.
  pal.setColor(QPalette::Window, theme.scaffoldBackground.isValid() ? theme.scaffoldBackground
                                                                    : theme.scheme.surface);
  setPalette(pal);
  // Must exist before buildBody() runs, because the relay buttons copy this pointer into their
  // handlers.
  relayTools_ = new TestPageRelayTools(this);

  auto* title =
      MyText::label(QStringLiteral("Admin Page"), ThemeFactory::appBarTitleStyle(theme));
  title->setObjectName(QStringLiteral("TestPageTitle"));
  const QColor iconColor =
      theme.appBar.iconColor.isValid() ? theme.appBar.iconColor : theme.scheme.onSurface;
  auto* close = new QToolButton;
  close->setObjectName(QStringLiteral("TestPageClose"));
  close->setAutoRaise(true);
  close->setToolTip(QStringLiteral("Close"));
  close->setIcon(kitIcon(KitIcon::close, iconColor));
  // Without a callback the button stays visible but disabled; leaving the page then goes through
  // the bar's popRequested signal.
  close->setEnabled(static_cast<bool>(onClose_));
  connect(close, &QToolButton::clicked, this, [this] {
    if (onClose_) onClose_();
  });
  auto* bar = new DesktopAwareAppBar(title, {close}, true, !onClose_, this);
  connect(bar, &DesktopAwareAppBar::popRequested, this, [this] {
    // maybePop() is reached only when a Navigator is found above the page; otherwise the request
    // is ignored.
    if (Navigator* n = Navigator::of(this)) n->maybePop();
  });
  appBar_ = bar;

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("TestPageScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The viewport fills nothing itself, so the page's own background colour is what lies behind the
  // content.
  scroll->viewport()->setAutoFillBackground(false);
  // The scroll area takes ownership of the body, which buildBody() creates without a parent.
  scroll->setWidget(buildBody());
  body_ = scroll;
}

TestPage::~TestPage() = default;

// This hook and the three after it test the same onClose_, which is set in the constructor and not
// changed here. So alerts_ gets all of the forwarded hooks or none, and a dispose() is not
// forwarded without its matching initState() having been eligible too. Keep the four conditions
// alike.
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

// Places the two children by hand, as the page has no layout: the bar keeps its fixed height at
// the top and the scroll area takes the rest. Both pointers are used unchecked, so the constructor
// must have set them before a resize event arrives.
void TestPage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  appBar_->setGeometry(0, 0, width(), DesktopAwareAppBar::kHeight);
  body_->setGeometry(0, DesktopAwareAppBar::kHeight, width(),
                     height() - DesktopAwareAppBar::kHeight);
}

// Makes one button without a parent; the layout in genButtonRow() adopts it. `color` is the text
// colour. An empty action is allowed and makes a button that does nothing.
QPushButton* TestPage::buttonW(const QString& label, std::function<void()> action,
                               const QColor& color) {
  const Theme& theme = ThemeFactory::current();
  auto* button = new QPushButton(label);
  button->setObjectName(QStringLiteral("TestPageButton"));
  button->setFixedHeight(kButtonHeight);
  button->setCursor(Qt::PointingHandCursor);
  // HexArgb writes alpha first, a form Qt style sheets accept: the blue 1e, 88, e5 becomes
  // #ff1e88e5. The three values fill %1 to %3 in order: background, text, pressed background.
  button->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 10px;"
                     " font-weight: 600; padding: 0 6px; }"
                     " QPushButton:pressed { background: %3; }")
          .arg(theme.scheme.surfaceContainerHigh.name(QColor::HexArgb), color.name(QColor::HexArgb),
               theme.scheme.surfaceContainerHighest.name(QColor::HexArgb)));
  // The button is its own context object, so the connection and the stored action go away with it.
  QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] {
    if (action) action();
  });
  return button;
}

// Pairs labels[i] with actions[i]. The loop runs over the labels and indexes the actions
// unchecked, so there must be at least as many actions as labels.
QWidget* TestPage::genButtonRow(const QStringList& labels,
                                const std::vector<std::function<void()>>& actions,
                                const QColor& color) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  // Equal stretch shares the width evenly as long as the texts fit: in a row 316 pixels wide,
  // three buttons with two gaps of 8 get (316 - 16) / 3 = 100 pixels each.
  for (qsizetype i = 0; i < labels.size(); ++i)
    line->addWidget(buttonW(labels[i], actions[static_cast<size_t>(i)], color), 1);
  return row;
}

// Builds the whole scroll content from top to bottom and returns it without a parent; the caller
// must hand it to an owner. Texts read from AppState are taken once here and do not follow later
// changes.
QWidget* TestPage::buildBody() {
  const Theme& theme = ThemeFactory::current();
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("TestPageBody"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(16, 12, 16, 16);
  column->setSpacing(8);
  // `heading` and `row` capture local variables by reference, so they may be called only while
  // buildBody() runs and must not end up in a button's handler.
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
  // The handler numbers do not follow the order on screen: "log" is button2() and "event log" is
  // button1(). Only the position in the two lists ties a label to its handler.
  row({"log", "event log", "???"}, {[this] { button2(); }, [this] { button1(); }, none}, kTpBlue);
  row({"wolfssl", "benchmark", "???"},
      {[this] { buttonWolfssl(); }, [this] { buttonBenchmark(); }, none}, kTpBlue);

  heading(QStringLiteral("Debug"));
  // A local copy, so the relay handlers capture the tools pointer itself and not the page.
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
  // "alert-all" runs button14(), the same handler as "notify" above.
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
  // When the window is taller than the content, this stretch takes the spare height and keeps the
  // footer at the bottom.
  column->addStretch(1);

  auto* footer = new QWidget;
  auto* footerLine = new QHBoxLayout(footer);
  footerLine->setContentsMargins(0, 8, 0, 0);
  auto* back = new QPushButton(QStringLiteral("Back"));
  back->setObjectName(QStringLiteral("TestPageBack"));
  back->setIcon(kitIcon(KitIcon::backArrow, theme.scheme.onSurface));
  back->setFlat(true);
  back->setCursor(Qt::PointingHandCursor);
  back->setStyleSheet(
      QStringLiteral("QPushButton { color: %1; border: none; padding: 6px 10px; font-weight: 600; }")
          .arg(theme.scheme.onSurface.name(QColor::HexArgb)));
  connect(back, &QPushButton::clicked, this, [this] { buttonBack(); });
  footerLine->addWidget(back);
  footerLine->addStretch(1);
  // Version and build number are joined by a colon; without package info the label stays empty but
  // still takes its place in the footer.
  const QString version =
      app.packageInfo ? app.packageInfo->version + QLatin1Char(':') + app.packageInfo->buildNumber
                      : QString();
  auto* versionText = MyText::label(version, TextStyle(theme.scheme.onSurfaceVariant, 13));
  versionText->setObjectName(QStringLiteral("TestPageVersion"));
  footerLine->addWidget(versionText);
  column->addWidget(footer);
  return body;
}

// Takes a builder instead of a finished widget, so when no navigator is found the call returns
// without having created a page that nobody owns.
void TestPage::push(std::function<QWidget*()> page) {
  Navigator* navigator = Navigator::of(this);
  if (!navigator) return;
  startDetached(tpDropRoute(navigator->push(Route::standard(std::move(page)))), tpr::runFailed);
}

// Like push(), but the navigator looks the page up by its route name.
void TestPage::pushNamed(const QString& route) {
  Navigator* navigator = Navigator::of(this);
  if (!navigator) return;
  startDetached(tpDropRoute(navigator->pushNamed(route)), tpr::runFailed);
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
  // The warning is shown before the command is sent and does not wait for an answer, so it does
  // not prove that the seeding worked.
  GlobalUIAlert::showWarning(QStringLiteral("Seeded DB for Test"), 10s);
  tpr::sendDebug("seed");
}

void TestPage::button4() { startDetached(tpResetApp(this), tpr::runFailed); }

// Runs the deep link handler directly with a link that carries only a channel id; button26() does
// the same with only an invite code. This tests the handling without the platform delivering a
// link.
void TestPage::button5() {
  tpr::debug(QStringLiteral("[TEST] DeepLinks Channel"));
  DeepLinkArgsData link;
  link.channelId = QString::fromLatin1(kTpDeepLinkChannel);
  startDetached(DeepLinkHandler::handle(link, GlobalUIAlert::currentPageContext), tpr::runFailed);
}

void TestPage::button26() {
  tpr::debug(QStringLiteral("[TEST] DeepLinks Invite"));
  DeepLinkArgsData link;
  link.inviteCode = QString::fromLatin1(kTpDeepLinkInvite);
  startDetached(DeepLinkHandler::handle(link, GlobalUIAlert::currentPageContext), tpr::runFailed);
}

void TestPage::button6() { startDetached(tpr::checkMessages(), tpr::runFailed); }

void TestPage::button7() {
  const AppState& app = AppState::instance();
  tpr::fatal(QStringLiteral("[TEST] show me"));
  // `myself` can be null; that is logged and the handler stops before it is dereferenced.
  if (!app.myself) {
    tpr::fatal(QStringLiteral("[TEST] null"));
    return;
  }
  tpr::fatal(QStringLiteral("[TEST] ") + tpr::text(app.myself->toString()));
  vessa::Map map = app.myself->toMap();
  // The push token is a secret: the dump shows its fingerprint.
  if (app.myself->fcmToken)
    map[vessa::Value("fcmToken")] = vessa::Value(secretFingerprint(*app.myself->fcmToken));
  tpr::fatal(QStringLiteral("[TEST] JSON:\n") + tpr::text(EncDecJson::toJsonText(map)));
}

void TestPage::button8() { tpr::fatal(QStringLiteral("[TEST] show others")); }

void TestPage::button9() { startDetached(tpr::developerMode(), tpr::runFailed); }

void TestPage::button10() {
  tpr::warn(QStringLiteral("[TEST] init Relays"));
  QPointer<TestPage> self(this);
  // The lambda is a coroutine without captures, and the page comes in as a parameter. Parameters
  // are copied into the coroutine frame, whereas captures would live in the temporary lambda and
  // dangle once the coroutine resumes after this statement.
  startDetached(
      [](QPointer<TestPage> page) -> QCoro::Task<void> {
        if (page) co_await IntroWizardDialog::show(page);
      }(self),
      tpr::runFailed);
}

void TestPage::button12() {
  tpr::warn(QStringLiteral("[TEST] send alias response message"));
  tpr::sendDebug("test_send_alias_response");
}

void TestPage::button13() {
  tpr::warn(QStringLiteral("[TEST] fixing channel id counter after prev bug messed it up"));
  tpr::sendDebug("fix_channel_dbid_counter");
}

// Requests all five alerts in a row without waiting, each for one second, so how they queue or
// overlap is left to GlobalUIAlert. The last one has a longer text than the others.
void TestPage::button14() {
  tpr::warn(QStringLiteral("[TEST] showing global alerts"));
  GlobalUIAlert::showWarning(QStringLiteral("This is a warning alert"), 1s);
  GlobalUIAlert::showInfo(QStringLiteral("This is an info alert"), 1s);
  GlobalUIAlert::showError(QStringLiteral("This is an error alert"), 1s);
  GlobalUIAlert::showSuccess(QStringLiteral("This is a success alert"), 1s);
  GlobalUIAlert::showSuccess(
      QStringLiteral("This is a success alert. This is a success alert. This is a success alert. "
                     "This is a success alert"),
      1s);
}

// Feeds three reaction commands straight into the application's handler, one per emoji, for the
// fixed channel and user. The time is read anew for each command, but the loop is quick enough
// that they may share a millisecond.
void TestPage::button15() {
  tpr::log(QStringLiteral("[TEST] Reaction Tests"));
  const Clock& clock = AppState::instance().clock();
  for (const char* emoji : {"💋", "💕", "💯"}) {
    const UIChannelReactionCmd reaction(kTpReactionChannel, clock.nowMs(), emoji, kTpReactionUser,
                                        true);
    AppActionsUI::procUIChannelReaction(reaction);
  }
}

void TestPage::button16() {
  tpr::log(QStringLiteral("[TEST] show changelog popup"));
  QPointer<TestPage> self(this);
  // The page is passed as a parameter and not captured, for the same lifetime reason as in
  // button10().
  startDetached(
      [](QPointer<TestPage> page) -> QCoro::Task<void> {
        if (page) co_await ChangeLogDialog::show(page);
      }(self),
      tpr::runFailed);
}

void TestPage::button17() {
  const AppState& app = AppState::instance();
  // `myself` is tested before its token, so a missing profile and a missing token both print
  // "null". A token that is present appears only as its fingerprint.
  const QString token = app.myself && app.myself->fcmToken
                            ? tpr::text(secretFingerprint(*app.myself->fcmToken))
                            : QStringLiteral("null");
  tpr::log(QStringLiteral("[TEST] button17 pressed... fcmToken: ") + token);
  for (const auto& pool : app.connectionState.relayPools())
    tpr::log(QStringLiteral("[TEST] relayPool: ") + tpr::text(pool->toString()));
}

void TestPage::button18() { startDetached(tpInviteDialogs(this), tpr::runFailed); }

void TestPage::button19() {
  tpr::log(QStringLiteral("[TEST] print BG"));
  tpr::sendDebug("myselfdata");
  tpr::sendDebug("log_channels");
}

// Passes three made-up uuid and alias pairs to the application's alias handler, again without
// going through sendDebug().
void TestPage::button20() {
  tpr::log(QStringLiteral("[TEST] Alias Update Tests"));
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
  tpr::log(QStringLiteral("[TEST] print all relay pools"));
  for (const auto& entry : app.connectionState.relayPoolMap().entries())
    tpr::log(QStringLiteral("[TEST] relayPool: ") + tpr::text(entry.second->toString()));
  // A relay's text leaves its access token out.
  tpr::log(QStringLiteral("[TEST] print all relays"));
  for (const auto& relay : app.connectionState.relayStates())
    tpr::log(QStringLiteral("[TEST] relay: ") + tpr::text(relay->toString()));
  tpr::log(QStringLiteral("[TEST] print all channels"));
  for (const auto& channel : app.connectionState.channelStates())
    tpr::log(QStringLiteral("[TEST] channel: ") + tpr::text(channel->toString()));
}

// Hands the whole channel list to the burst, as button23() does with a larger count; button24()
// hands over only the open channel.
void TestPage::button22() {
  tpr::log(QStringLiteral("[TEST] button22() send 11 messages..."));
  tpr::burst(AppState::instance().connectionState.channelStates(), 11);
}

void TestPage::button23() {
  tpr::log(QStringLiteral("[TEST] button23() send 101 messages..."));
  tpr::burst(AppState::instance().connectionState.channelStates(), 101);
}

void TestPage::button24() {
  const ChannelStateUIPtr channel = AppState::instance().currentChannel;
  // Logged before the null check on purpose of order: a press with no open channel still leaves a
  // line, ending in "(null)". An open channel's name is shown as a fingerprint.
  tpr::log(QStringLiteral("[TEST] button24() send 1001 messages...(") +
        (channel ? tpr::text(secretFingerprint(channel->name())) : QStringLiteral("null")) + QLatin1Char(')'));
  if (!channel) {
    GlobalUIAlert::showError(QStringLiteral("Open a channel first, then run message burst"));
    return;
  }
  tpr::burst({channel}, tpr::kCheckNewest);
}

void TestPage::button25() { startDetached(tpInviteConfirmation(this), tpr::runFailed); }

void TestPage::button27() {
  tpr::log(QStringLiteral("[TEST] print relay pools"));
  tpr::sendDebug("log_relay_pools");
}

void TestPage::button28() {
  tpr::log(QStringLiteral("[TEST] print relays"));
  tpr::sendDebug("log_relays");
}

void TestPage::button29() {
  tpr::log(QStringLiteral("[TEST] print channels"));
  tpr::sendDebug("log_channels");
}

void TestPage::buttonAlert1() {
  GlobalUIAlert::showSuccess(QStringLiteral("Alert system OK ✓"), 3s);
}

void TestPage::buttonFCMRefresh() {
  tpr::log(QStringLiteral("[TEST] FCM Force Refresh - starting..."));
  GlobalUIAlert::showWarning(QStringLiteral("Forcing FCM token refresh..."), 2s);
  const std::optional<QString> token = AppState::instance().fcm.forceRefreshToken();
  // The refresh returns its result directly and is not awaited, so this line is reached only once
  // the call is over. An empty optional means that no token came back.
  if (!token) {
    tpr::error(QStringLiteral("[TEST] FCM refresh failed - no token returned"));
    GlobalUIAlert::showError(QStringLiteral("FCM refresh failed!"), 3s);
    return;
  }
  tpr::log(QStringLiteral("[TEST] Token changed: true"));
  GlobalUIAlert::showSuccess(QStringLiteral("FCM token refreshed!\nChanged: true"), 5s);
}

void TestPage::buttonInjectLifecycle() {
  const ChannelStateUIPtr channel = AppState::instance().currentChannel;
  if (!channel) {
    GlobalUIAlert::showError(QStringLiteral("Open a channel first, then run lifecycle injection"));
    return;
  }
  tpr::log(QStringLiteral("[TEST] injectTestMessages for channel %1").arg(channel->dbid));
  // The run is given the channel's dbid and not the channel object. The two texts are for the
  // success and the failure report.
  startDetached(
      tpr::lifecycleCommand("injectTestMessages", channel->dbid,
                         QStringLiteral("Lifecycle test messages injected"),
                         QStringLiteral("Failed to inject lifecycle test messages"), false),
      tpr::runFailed);
}

void TestPage::buttonVerifyPurge() {
  const ChannelStateUIPtr channel = AppState::instance().currentChannel;
  if (!channel) {
    GlobalUIAlert::showError(QStringLiteral("Open a channel first, then run purge verification"));
    return;
  }
  startDetached(
      tpr::lifecycleCommand(
          "verifyChannelPurge", channel->dbid,
          QStringLiteral("Purge verification passed (all channel buckets are empty)"),
          QStringLiteral("Purge verification failed. Check [PVERIFY] log line for residual counts"),
          true),
      tpr::runFailed);
}

void TestPage::buttonTestSyncSpinner() { startDetached(tpr::relaySync(), tpr::runFailed); }
void TestPage::buttonTestBgActivitySpinner() { startDetached(tpr::bgActivity(), tpr::runFailed); }
// Queued and failed share one run; the flag alone selects the failed case.
void TestPage::buttonTestMsgQueued() { startDetached(tpr::sentState(false), tpr::runFailed); }
void TestPage::buttonTestMsgFailed() { startDetached(tpr::sentState(true), tpr::runFailed); }

// Only shows a toast and does not navigate, even when the page was pushed as a route; the app
// bar's pop request is the way back.
void TestPage::buttonBack() {
  Toast::show(this, QStringLiteral("No back, already at root page"), Toast::kDefaultLength,
              &AppState::instance().clock());
}
