/*
 * Creates debug relays, relay pools and channels through the background worker and tells the
 * outcome in global alerts and the log. A button handler first looks in the application state for
 * what the run needs (a relay to clone, or an orchestrator), builds the records and starts a
 * detached coroutine. The coroutine asks step by step, feeding the dbid of one answer into the
 * next request, and each request has a time limit, so a missing answer ends as an exception. The
 * extended TLS run also stores the dbid of its relay, which the certificate view reads later.
 * Nothing here deletes what a run has made.
 */
#include "app/devtools/test_page_relay_tools.h"

#include <QtGui/QClipboard>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/my_text.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/async/task_scope.h"
#include "core/async/time_limit.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/orch_ultra_mode_data.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_mode.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/relay_pool_mode_data.h"
#include "core/relay/cert_reports.h"
#include "core/relay/relay_tls.h"
#include "core/utilz/id_utilz.h"
#include "core/utilz/qlog.h"
#include "core/utilz/user_text.h"

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kRelayCreatedAlert{3000};
constexpr std::chrono::milliseconds kPoolCreatedAlert{4000};
constexpr std::chrono::milliseconds kWaitingAlert{5000};
constexpr std::chrono::milliseconds kConnectedAlert{6000};
constexpr std::chrono::milliseconds kNotConnectedAlert{8000};
constexpr std::chrono::milliseconds kCopiedAlert{2000};
constexpr int kCertDialogWidth = 720;

// Plain arrays: GCC 12 does not build some literals inside coroutines.
constexpr const char* kUnknownError = "unknown error";
constexpr const char* kNone = "(none)";

// The alert helpers take UTF-8 `std::string`, the type the log texts are built in, and convert to
// `QString` only here. Errors alone have a default duration; the other kinds must name theirs.
void rtError(const std::string& text,
             std::chrono::milliseconds duration = GlobalUIAlert::kDefaultDuration) {
  GlobalUIAlert::showError(QString::fromStdString(text), duration);
}
void rtWarning(const std::string& text, std::chrono::milliseconds duration) {
  GlobalUIAlert::showWarning(QString::fromStdString(text), duration);
}
void rtSuccess(const std::string& text, std::chrono::milliseconds duration) {
  GlobalUIAlert::showSuccess(QString::fromStdString(text), duration);
}
void rtInfo(const std::string& text, std::chrono::milliseconds duration) {
  GlobalUIAlert::showInfo(QString::fromStdString(text), duration);
}

// A run catches its own failures; this only sees what escapes them.
void rtEscaped(const std::string& error) {
  Qlog::log().error("[TEST] relay tool run ended unexpectedly: " + error);
}

std::string rtQuoted(const std::string& text) { return "\"" + text + "\""; }
std::string rtOrNone(const std::optional<std::string>& text) { return text.value_or(kNone); }

// The orchestrator as the logs name it: its name, or its address when it has none.
std::string rtOrchestratorLabel(const OrchestratorData& orchestrator) {
  // Without a name the result is host and port, for example "relay.example:8443".
  if (!orchestrator.name.empty()) return orchestrator.name;
  return orchestrator.host + ":" + std::to_string(orchestrator.port);
}

// The first orchestrator by name; none without one.
std::shared_ptr<OrchestratorData> rtFirstOrchestrator() {
  // `all` is a local list, but the returned `shared_ptr` is a copy of its first entry, so the
  // orchestrator outlives the list. Callers must test for null before they read the dbid.
  const OrchestratorList all = AppState::instance().connectionState.orchestrators();
  return all.empty() ? nullptr : all.front();
}

// The suffix that keeps the names of successive debug records apart. It has millisecond
// resolution, so two records of one kind made in the same millisecond would share a name.
std::string rtNowMs() { return std::to_string(AppState::instance().clock().nowMs()); }

// The pool the worker made of `pool`, none when it made none; asked for within the request
// limit, so a time-out throws.
QCoro::Task<std::shared_ptr<RelayPoolUI>> rtAskPool(RelayPoolData pool) {
  AppState& app = AppState::instance();
  auto guard = app.taskScope().enter();
  // The task gets a name of its own and is then moved into the time limit; the other requests
  // below follow the same pattern. After the wait the guard is checked before the result is used,
  // because the application scope may have closed in the meantime.
  QCoro::Task<std::shared_ptr<RelayPoolUI>> ask = AppActionsUI::addRelayPool(std::move(pool));
  std::shared_ptr<RelayPoolUI> made =
      co_await withTimeLimit(std::move(ask), TestPageRelayTools::kAskLimit, app.clock());
  guard.check();
  co_return made;
}

// ---- "+ relay" ----

QCoro::Task<void> rtAddRelay(RelayData relay) {
  AppState& app = AppState::instance();
  auto guard = app.taskScope().enter();
  Clock& clock = app.clock();
  // Copied now because `relay` is moved into the request below, and the success alert still needs
  // the name.
  const std::string name = relay.name;
  std::shared_ptr<RelayStateUI> added;
  try {
    QCoro::Task<std::shared_ptr<RelayStateUI>> ask = AppActionsUI::addRelayOnly(std::move(relay));
    added = co_await withTimeLimit(std::move(ask), TestPageRelayTools::kAskLimit, clock);
    guard.check();
  } catch (const TaskScopeClosed&) {
    // A closed scope is the application shutting down, not a failed request, so it is passed on
    // without an alert. This handler has to stand before the one for `std::exception`, or the
    // shutdown could be reported as an error.
    throw;
  } catch (const std::exception& e) {
    rtError("Error creating debug relay: " + std::string(e.what()));
    co_return;
  }
  // A null answer is a refusal by the worker without an exception; a time-out or a thrown error
  // was already reported above.
  if (!added) {
    rtError("Failed to create debug relay");
    co_return;
  }
  rtSuccess("Created relay " + rtQuoted(name), kRelayCreatedAlert);
}

// ---- "+ rp" ----

QCoro::Task<void> rtAddRelayPool(RelayPoolData pool, RelayData relay) {
  AppState& app = AppState::instance();
  auto guard = app.taskScope().enter();
  Clock& clock = app.clock();
  // Both names are taken before the records are moved away; the final alert and the failure logs
  // use them.
  const std::string poolName = pool.name;
  const std::string relayName = relay.name;
  try {
    QCoro::Task<std::shared_ptr<RelayPoolUI>> asking = rtAskPool(std::move(pool));
    const std::shared_ptr<RelayPoolUI> made = co_await asking;
    guard.check();
    if (!made) {
      Qlog::log().error(
          "[TEST] + rp failed: addRelayPool() returned null for pool=" + poolName +
          ", currentPoolCount=" + std::to_string(app.connectionState.relayPoolMap().size()));
      rtError("Failed to create debug relay pool");
      co_return;
    }
    // The pool was sent with dbid -1. The number to attach the relay to is known only from the
    // record that came back, which is why the two requests cannot run side by side.
    const int64_t poolDbid = made->relayPoolData->dbid;
    Qlog::log().info("[TEST] + rp pool created: name=" + made->relayPoolData->name +
                     ", dbid=" + std::to_string(poolDbid));

    std::vector<int64_t> pools{poolDbid};
    QCoro::Task<std::shared_ptr<RelayStateUI>> askRelay =
        AppActionsUI::addRelayAddToPools(std::move(relay), std::move(pools));
    // This request has its own full `kAskLimit`, so the whole run may take up to twice that limit.
    // When it fails, the pool from the first step stays, and the alert below says so.
    const std::shared_ptr<RelayStateUI> attached =
        co_await withTimeLimit(std::move(askRelay), TestPageRelayTools::kAskLimit, clock);
    guard.check();
    if (!attached) {
      Qlog::log().error(
          "[TEST] + rp failed: relay created from template but addRelayAddToPools() returned "
          "null for poolDbid=" +
          std::to_string(poolDbid) + ", relay=" + relayName);
      rtError("Created relay pool but failed to attach a relay to it.");
      co_return;
    }
    Qlog::log().info("[TEST] + rp relay attached: relay=" + attached->relayData->name +
                     ", dbid=" + std::to_string(attached->relayData->dbid) +
                     ", poolDbid=" + std::to_string(poolDbid));
    rtSuccess("Created relay pool " + rtQuoted(poolName) + " with relay " + rtQuoted(relayName),
              kPoolCreatedAlert);
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error("[TEST] + rp exception: " + std::string(e.what()));
    rtError("Error creating debug relay pool: " + std::string(e.what()));
  }
}

// ---- "+ ultra" ----

QCoro::Task<void> rtAddUltraPool(RelayPoolData pool, int64_t orchestratorDbid) {
  AppState& app = AppState::instance();
  auto guard = app.taskScope().enter();
  Clock& clock = app.clock();
  const std::string name = pool.name;
  try {
    // The pool already carries its orchestrator in its mode data; `orchestratorDbid` serves only
    // the log line for a null answer.
    QCoro::Task<std::shared_ptr<RelayPoolUI>> asking = rtAskPool(std::move(pool));
    const std::shared_ptr<RelayPoolUI> made = co_await asking;
    guard.check();
    if (!made) {
      Qlog::log().error("[TEST] +ultra failed: addRelayPool() returned null for pool=" + name +
                        ", orchDbid=" + std::to_string(orchestratorDbid));
      rtError("Failed to create debug ultra relay pool");
      co_return;
    }
    const int64_t poolDbid = made->relayPoolData->dbid;
    Qlog::log().info("[TEST] +ultra pool created: name=" + made->relayPoolData->name +
                     ", dbid=" + std::to_string(poolDbid));

    // The reconcile names the pool by its new dbid, so it has to wait for the pool to exist. It
    // runs under `kReconcileLimit` instead of the limit for plain requests.
    QCoro::Task<ProcOkError> askReconcile = AppActionsUI::triggerOrchUltraReconcile(poolDbid);
    const ProcOkError reconciled =
        co_await withTimeLimit(std::move(askReconcile), TestPageRelayTools::kReconcileLimit, clock);
    guard.check();
    if (!reconciled.ok) {
      // A missing error and an empty one are treated alike: both become "unknown error", so the
      // alert never ends in a bare colon.
      std::string error = reconciled.error.value_or("");
      if (error.empty()) error = kUnknownError;
      Qlog::log().error("[TEST] +ultra reconcile failed: poolDbid=" + std::to_string(poolDbid) +
                        ", error=" + error);
      // A warning and not an error, because the pool was created and remains; only the second step
      // was refused.
      rtWarning("Ultra pool created, but reconcile failed: " + error, kPoolCreatedAlert);
      co_return;
    }
    Qlog::log().info("[TEST] +ultra reconcile OK: poolDbid=" + std::to_string(poolDbid));
    rtSuccess("Created ultra relay pool " + rtQuoted(name) + " and triggered reconcile",
              kPoolCreatedAlert);
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error("[TEST] +ultra exception: " + std::string(e.what()));
    rtError("Error creating debug ultra relay pool: " + std::string(e.what()));
  }
}

// ---- the certificate dialog ----

QCoro::Task<void> rtShowModal(QWidget* page, QWidget* content, ModalOptions options) {
  // Wraps the dialog in a task that can be started detached. The options are taken by value so
  // that they live in the coroutine frame while the dialog is open, and the result of the dialog
  // is dropped.
  co_await ModalHost::show(page, content, std::move(options));
}

// Builds the card without a parent, so the caller has to hand it on to an owner. The title takes
// its natural height, the report gets all the spare room through its stretch of 1, and the buttons
// stay below it, outside the scrolled area.
QWidget* rtCertReportCard(const QString& report) {
  const ColorScheme& c = ThemeFactory::current().scheme;
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("ExtendedRelayCerts"));
  // The selector names the card by its object name because `QLabel` and `QScrollArea` are `QFrame`
  // subclasses too; a plain `QFrame` rule would give them the same background and round corners.
  card->setStyleSheet(QStringLiteral("QFrame#ExtendedRelayCerts { background: %1; "
                                     "border-radius: 28px; }")
                          .arg(c.surfaceContainerHigh.name()));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(24, 24, 24, 20);
  column->setSpacing(16);
  column->addWidget(
      MyText::label(QStringLiteral("Extended Relay Certs"), TextStyle{c.onSurface, 24}, card));

  auto* text = new QLabel;
  text->setObjectName(QStringLiteral("CertReportText"));
  // The report contains names and hosts that come from records. Plain text stops `QLabel` from
  // guessing the format and reading a piece of them as markup, and keeps the line breaks.
  text->setTextFormat(Qt::PlainText);
  text->setText(report);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(12);
  text->setFont(mono);
  text->setStyleSheet(
      QStringLiteral("color: %1; background: transparent;").arg(c.onSurfaceVariant.name()));
  auto* scroll = new QScrollArea(card);
  // `showCertReport()` finds the scroll area by this name to work out the height of the dialog; if
  // the two strings differ, the card falls back to its plain size hint.
  scroll->setObjectName(QStringLiteral("CertReportScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // The label was made without a parent; the scroll area takes ownership of it here.
  scroll->setWidget(text);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  scroll->viewport()->setAutoFillBackground(false);
  column->addWidget(scroll, 1);

  KitButton::Look closeLook;
  closeLook.kind = KitButton::Kind::text;
  closeLook.foreground = c.primary;
  KitButton::Look copyLook = closeLook;
  copyLook.kind = KitButton::Kind::tonal;
  copyLook.background = c.secondaryContainer;
  copyLook.foreground = c.onSecondaryContainer;
  auto* copy = new KitButton({}, QStringLiteral("Copy"), copyLook);
  copy->setObjectName(QStringLiteral("CertReportCopy"));
  auto* close = new KitButton({}, QStringLiteral("Close"), closeLook);
  close->setObjectName(QStringLiteral("CertReportClose"));
  // The lambda keeps its own copy of `report`, since the reference passed to this function ends
  // long before a click. The button is also the context object, so the connection goes away with
  // it. The alert is a global one and does not depend on the dialog that has just been closed.
  QObject::connect(copy, &QAbstractButton::clicked, copy, [copy, report] {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(report);
    ModalHost::close(copy, QVariant(true));
    GlobalUIAlert::showSuccess(QStringLiteral("Certificate report copied"), kCopiedAlert);
  });
  QObject::connect(close, &QAbstractButton::clicked, close, [close] { ModalHost::dismiss(close); });
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addStretch(1);
  row->addWidget(copy);
  row->addWidget(close);
  column->addLayout(row);
  return card;
}

}  // namespace

// The page is the `QObject` parent as well, so the tools are deleted with it. Runs that go on
// after that must reach them through a `QPointer`.
TestPageRelayTools::TestPageRelayTools(QWidget* page) : QObject(page), page_(page) {}
TestPageRelayTools::~TestPageRelayTools() = default;

// ---- templates and reports ----

std::shared_ptr<RelayStateUI> TestPageRelayTools::debugRelayTemplate() {
  // Entries that are null or have no data are skipped, so a caller that gets a non-null relay may
  // dereference `relayData` without a further test.
  for (const auto& relay : AppState::instance().connectionState.relayStates())
    if (relay && relay->relayData) return relay;
  return nullptr;
}

RelayData TestPageRelayTools::buildDebugRelayFromTemplate(const RelayData& source,
                                                          const std::string& name) {
  // Fields not listed here, such as host, port and TLS mode, come over from the source. What
  // identifies the source is replaced or cleared: the copy gets dbid -1 until it is stored, a
  // fresh `userCUID`, and no relay id, orchestrator link, priority or time of last connection.
  RelayData relay = source.copyWith({.dbid = -1,
                                     .name = name,
                                     .userCUID = IdUtilz::cuid2(),
                                     .lastConnected = std::nullopt,
                                     .relayId = std::nullopt,
                                     .orch = std::nullopt,
                                     .priorityId = std::nullopt});
  // A copy always gets an alias of its own; the debug relay has none.
  relay.alias.reset();
  return relay;
}

// Prefers the remembered relay whatever its TLS mode is. If none was remembered, or it is gone
// from the model, the CA-mode relay with the highest dbid is taken: with relays 3 (ca), 7 (ca) and
// 9 (another mode) the result is 7. Null when there is no CA-mode relay either.
std::shared_ptr<RelayStateUI> TestPageRelayTools::relayForExtendedTlsCerts(
    std::optional<std::int64_t> remembered) {
  ConnectionStateUI& model = AppState::instance().connectionState;
  if (remembered) {
    std::shared_ptr<RelayStateUI> relay = model.getRelayById(*remembered);
    if (relay && relay->relayData) return relay;
  }
  std::shared_ptr<RelayStateUI> newest;
  for (const auto& relay : model.relayStates()) {
    // `tlsMode` is optional; an empty one compares unequal to "ca", so such a relay is skipped
    // too.
    if (!relay || !relay->relayData || relay->relayData->tlsMode != "ca") continue;
    if (!newest || relay->relayData->dbid > newest->relayData->dbid) newest = relay;
  }
  return newest;
}

// Builds one text for both uses, the log and the dialog. It works on the local record alone and
// asks neither the relay nor the worker.
std::string TestPageRelayTools::certReport(const RelayData& relay) {
  std::string out;
  out += "relay: " + relay.name + "\n";
  out += "dbid: " + std::to_string(relay.dbid) + "\n";
  out += "host: " + relay.host + ":" + std::to_string(relay.port) + "\n";
  out += "tlsMode: " + rtOrNone(relay.tlsMode) + "\n";
  out += "relayId: " + rtOrNone(relay.relayId) + "\n";
  out += "\n";
  out += localCertDetails("CA intermediate cert", relay.caCertDer) + "\n";
  out += localCertDetails("relay server cert", relay.serverCertDer) + "\n";
  out += localCertDetails("relay client cert", relayClientCertDer(relay)) + "\n";
  return out;
}

void TestPageRelayTools::showCertReport(QWidget* page, const QString& report) {
  QWidget* card = rtCertReportCard(report);
  ModalOptions options;
  options.barrierLabel = QStringLiteral("Dismiss");
  options.layout = [](QWidget* content, const QRect& overlay) {
    // Leaves 16 pixels free on either side of a narrow window: an overlay 600 wide gives a card of
    // 568, one 1000 wide gives the full 720.
    const int width = std::min(kCertDialogWidth, overlay.width() - 32);
    auto* scroll = content->findChild<QScrollArea*>(QStringLiteral("CertReportScroll"));
    // The whole report when it fits, else as much as the window allows.
    int wanted = content->sizeHint().height();
    // The card's size hint counts the scroll area with its own hint, which Qt caps for long
    // content. That share is swapped for the full height of the label: a card hint of 500 with a
    // scroll hint of 350 and a label of 900 gives 500 + 900 - 350 + 4 = 1054.
    if (scroll && scroll->widget())
      wanted += scroll->widget()->sizeHint().height() - scroll->sizeHint().height() + 4;
    // In an overlay 700 high, those 1054 pixels are cut to 652 and the report scrolls inside the
    // card.
    const int height = std::min(wanted, overlay.height() - 48);
    content->setGeometry(overlay.center().x() - width / 2, overlay.center().y() - height / 2, width,
                         height);
  };
  startDetached(rtShowModal(page, card, std::move(options)), rtEscaped);
}

// ---- the buttons ----

void TestPageRelayTools::buttonDebugAddRelay() {
  const std::shared_ptr<RelayStateUI> source = debugRelayTemplate();
  if (!source) {
    rtError("Add one relay first so + relay can clone its connection settings.");
    return;
  }
  // The record is copied out before the run starts, so later changes to the source relay do not
  // affect the request.
  RelayData relay = buildDebugRelayFromTemplate(*source->relayData, "Debug Relay " + rtNowMs());
  startDetached(rtAddRelay(std::move(relay)), rtEscaped);
}

void TestPageRelayTools::buttonDebugAddRelayPool() {
  const std::shared_ptr<RelayStateUI> source = debugRelayTemplate();
  if (!source) {
    Qlog::log().warning("[TEST] + rp aborted: no relay template available");
    rtError("Add one relay first so + rp can clone its connection settings.");
    return;
  }
  // Read once so that pool and relay carry the same number and can be matched in the lists and the
  // log, as in "Debug Relay Pool 1700000000000" and "Debug Pool Relay 1700000000000".
  const std::string ms = rtNowMs();
  const RelayData& from = *source->relayData;
  RelayPoolData pool(-1, "Debug Relay Pool " + ms, RelayMode::single);
  Qlog::log().info("[TEST] + rp starting: pool=" + pool.name + ", mode=" +
                   std::string(relayModeName(pool.relayMode)) + ", templateRelay=" + from.name +
                   "@" + from.host + ":" + std::to_string(from.port));
  // `from` refers into `source`, which lives only as long as this handler. The clone is therefore
  // built here and passed by value; the coroutine must not be given the reference.
  startDetached(
      rtAddRelayPool(std::move(pool), buildDebugRelayFromTemplate(from, "Debug Pool Relay " + ms)),
      rtEscaped);
}

void TestPageRelayTools::buttonDebugAddUltraPool() {
  const std::shared_ptr<OrchestratorData> orchestrator = rtFirstOrchestrator();
  if (!orchestrator) {
    Qlog::log().warning("[TEST] +ultra aborted: no orchestrators available");
    rtError("Add an orchestrator first so +ultra can provision relays.");
    return;
  }
  RelayPoolData pool(-1, "Debug Ultra Pool " + rtNowMs(), RelayMode::orchUltra);
  // The link from pool to orchestrator lies in this mode data, not in the pool's own fields, so it
  // must be set before the pool is sent; the reconcile call later passes nothing but the pool's
  // dbid.
  OrchUltraModeData ultra(orchestrator->dbid);
  ultra.destroyGracePeriodHours = 48;
  RelayPoolModeData modeData;
  modeData.orchUltra = std::move(ultra);
  pool.relayModeData = std::move(modeData);
  Qlog::log().info("[TEST] +ultra starting: pool=" + pool.name +
                   ", orchDbid=" + std::to_string(orchestrator->dbid) +
                   ", orch=" + rtOrchestratorLabel(*orchestrator));
  startDetached(rtAddUltraPool(std::move(pool), orchestrator->dbid), rtEscaped);
}

void TestPageRelayTools::buttonTestStandardRelayTls() {
  // The label prefixes the log lines, alerts and record names of the run, while the next argument
  // is the relay class asked of the orchestrator. False leaves the remembered extended relay as it
  // is.
  startDetached(buttonTestRelayTls(this, page_, "std-tls", "standard", false), rtEscaped);
}

void TestPageRelayTools::buttonTestExtendedRelayTls() {
  startDetached(buttonTestRelayTls(this, page_, "ext-tls", "extended", true), rtEscaped);
}

void TestPageRelayTools::buttonViewExtendedRelayTlsCerts() {
  // The remembered dbid is empty until an extended run has provisioned a relay on this page; the
  // lookup then falls back to the newest CA-mode relay, so the button can work without a run.
  const std::shared_ptr<RelayStateUI> relay = relayForExtendedTlsCerts(extendedTlsRelayDbid_);
  if (!relay) {
    rtError("No CA-mode relay found. Run ext-tls first.");
    return;
  }
  const std::string report = certReport(*relay->relayData);
  Qlog::log().info("[TEST] ext-tls cert report:\n" + report);
  if (page_) showCertReport(page_, QString::fromStdString(report));
}

// ---- the TLS tests ----

QCoro::Task<void> TestPageRelayTools::buttonTestRelayTls(QPointer<TestPageRelayTools> tools,
                                                         QPointer<QWidget> page, std::string label,
                                                         std::string relayClass,
                                                         bool rememberExtendedRelay) {
  // From here on the run reaches the tools and the page only through the two `QPointer`
  // parameters, which turn null when the objects are deleted, so closing the page does not break
  // the requests.
  AppState& app = AppState::instance();
  auto guard = app.taskScope().enter();
  Clock& clock = app.clock();
  const std::shared_ptr<OrchestratorData> orchestrator = rtFirstOrchestrator();
  if (!orchestrator) {
    Qlog::log().warning("[TEST] " + label + " aborted: no orchestrators available");
    rtError("Add an orchestrator first so " + label + " can provision a relay.");
    co_return;
  }
  const int64_t orchestratorDbid = orchestrator->dbid;
  Qlog::log().info("[TEST] " + label + " starting: relayClass=" + relayClass +
                   " orch=" + rtOrchestratorLabel(*orchestrator));
  const std::string ms = std::to_string(clock.nowMs());
  const std::string poolName = label + "-test-" + ms;
  const std::string channelName = label + "-chan-" + ms;

  // What the run has made; a failing step leaves the earlier ones in place.
  std::optional<RelayData> relay;
  // Set anew before each stage so that the one handler at the end can say where it broke, as in
  // "std-tls: exception creating channel: ...".
  std::string step = "creating pool";
  try {
    QCoro::Task<std::shared_ptr<RelayPoolUI>> asking =
        rtAskPool(RelayPoolData(-1, poolName, RelayMode::single));
    const std::shared_ptr<RelayPoolUI> pool = co_await asking;
    guard.check();
    if (!pool) {
      Qlog::log().error("[TEST] " + label + " failed: addRelayPool() returned null");
      rtError(label + ": failed to create relay pool");
      co_return;
    }
    const int64_t poolDbid = pool->relayPoolData->dbid;
    Qlog::log().info("[TEST] " + label + " pool created: name=" + pool->relayPoolData->name +
                     ", dbid=" + std::to_string(poolDbid));

    step = "provisioning relay";
    // The pool's dbid goes along with the request because the pool has to exist first.
    // Provisioning has a limit of its own, `kProvisionLimit`.
    QCoro::Task<ProvisionedRelayUI> askRelay =
        AppActionsUI::provisionOrchRelay(orchestratorDbid, relayClass, poolName, poolDbid);
    const std::shared_ptr<RelayStateUI> provisioned =
        (co_await withTimeLimit(std::move(askRelay), kProvisionLimit, clock)).relay;
    guard.check();
    if (!provisioned || !provisioned->relayData) {
      Qlog::log().error("[TEST] " + label + " failed: provisionOrchRelay() returned null");
      rtError(label + ": orchestrator did not provision a " + relayClass + " relay");
      co_return;
    }
    // A copy of the record, not the shared one: the time-out message at the end thus prints the
    // values the relay had when it was provisioned.
    relay = *provisioned->relayData;
    // Stored right away, before the channel and the connect watch, so the certificates can be
    // viewed even if a later stage fails. When the page has closed there is nothing left to store
    // it in, and the run goes on.
    if (rememberExtendedRelay && tools) tools->extendedTlsRelayDbid_ = relay->dbid;
    Qlog::log().info("[TEST] " + label + " relay provisioned: name=" + relay->name +
                     " dbid=" + std::to_string(relay->dbid) + " relayClass=" + relayClass +
                     " relayId=" + rtOrNone(relay->relayId) +
                     " tlsMode=" + rtOrNone(relay->tlsMode));
    // Logged before any connection is seen, so the certificate details are on record for a relay
    // that never connects.
    Qlog::log().info("[TEST] " + label + " local certificate material\n" +
                     relayLocalTlsCertificateReport(*relay));

    step = "creating channel";
    // The channel is bound to the new pool by `relayPoolDbid`, with notifications and sharing
    // switched off. `blank` stays in the coroutine frame, so the record passed by dereference
    // outlives the wait.
    std::shared_ptr<ChannelData> blank = ChannelData::blank({.isAdmin = true,
                                                             .name = channelName,
                                                             .notifyEnable = false,
                                                             .notifyEnabledUser = false,
                                                             .relayPoolDbid = poolDbid,
                                                             .shareEnabled = false});
    QCoro::Task<ChannelStateUIPtr> askChannel = AppActionsUI::addChannel(*blank);
    const ChannelStateUIPtr channel =
        co_await withTimeLimit(std::move(askChannel), kAskLimit, clock);
    guard.check();
    if (!channel) {
      Qlog::log().error("[TEST] " + label + " failed: addChannel() returned null");
      rtError(label + ": failed to create test channel");
      co_return;
    }
    Qlog::log().info("[TEST] " + label + " channel created: name=" +
                     UserText(channel->channelName) + " dbid=" + std::to_string(channel->dbid));
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error("[TEST] " + label + " exception " + step + ": " + e.what());
    rtError(label + ": exception " + step + ": " + e.what());
    co_return;
  }

  // The connect watch: the only part of the run that ends with the page.
  rtInfo(label + ": waiting for relay to connect (up to 20s)...", kWaitingAlert);
  TaskScope& scope = app.taskScope();
  // `relay` surely holds a value here: the paths that leave it empty have returned or thrown.
  const int64_t dbid = relay->dbid;
  // Sleeps first and looks afterwards, so a relay that connects during the last wait still counts.
  // The counter is printed as seconds, which holds only while `kConnectWait` is one second; the
  // "up to 20s" in the alert above is fixed text and has to be changed together with
  // `kConnectWaits`.
  for (int waited = 1; waited <= kConnectWaits; ++waited) {
    co_await scope.sleep(clock, kConnectWait);
    // Passing the check means the application state (and `scope`) still lives.
    guard.check();
    if (!page) co_return;
    // A relay just added to a pool sits among the online relays, still disconnected, until its
    // first status: only a connected one counts.
    const std::shared_ptr<RelayStateUI>* online = app.connectionState.relayStateOnMap().find(dbid);
    // The map is searched again in each round, and the pointer into it is used before the next
    // wait only, since the map may change while the coroutine sleeps. A missing entry and a null
    // one both mean not connected yet.
    if (online && *online && (*online)->isConnected()) {
      Qlog::log().info("[TEST] " + label + " CONNECTED after " + std::to_string(waited) +
                       "s: relayDbid=" + std::to_string(dbid) + " relayClass=" + relayClass);
      rtSuccess(
          label + ": " + relayClass + " relay connected after " + std::to_string(waited) + "s",
          kConnectedAlert);
      co_return;
    }
  }
  // Running out of waits ends the watch, not the relay: pool, relay and channel stay, and the
  // relay may still connect later without a message from this run.
  const std::string waited = std::to_string(kConnectWaits);
  Qlog::log().warning("[TEST] " + label + " TIMEOUT after " + waited +
                      "s: relayDbid=" + std::to_string(dbid) +
                      " relayId=" + rtOrNone(relay->relayId) + " relayClass=" + relayClass +
                      " tlsMode=" + rtOrNone(relay->tlsMode) + " host=" + relay->host);
  rtError(
      label + ": relay did not connect within " + waited + "s - check [RLY] TLS logs for diagnosis",
      kNotConnectedAlert);
}
