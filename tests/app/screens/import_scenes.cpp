// import-relay, import-relay-update, import-orch-preview, redeem-loading, redeem-error: the
// connection-package import sheets and the export redeem dialog, each in a window of its own.
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>
#include <QtWidgets/QVBoxLayout>
#include <chrono>

#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/orchestrator_import_sheet_png_w.h"
#include "app/dialogs/png_import_sheet_w.h"
#include "app/dialogs/relay_import_redeem_dialog_w.h"
#include "app/dialogs/relay_import_sheet_w.h"
#include "app/input/text_controller.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/relay/grpc_status_error.h"
#include "core/share/relay_pkg_mapping.h"
#include "tests/app/screens/screen_scenes.h"
#include "tests/core/share/relay_pkg_builder.h"

namespace {

using namespace std::chrono_literals;

// Made on first use and alive until the process ends, so dialogs can keep a reference to it. Its
// time moves only where a scene calls advance(), and both redeem scenes share it.
VirtualClock& importSceneClock() {
  static VirtualClock clock;
  return clock;
}

// A window in the page colour with `view` in a sheet box, or centred as a dialog.
ScreenShot importSceneWindow(QWidget* view, QSize size, bool inSheet) {
  auto window = std::make_unique<QWidget>();
  window->resize(size);
  // A plain QWidget paints its palette's Window colour only with auto-fill on, so the flag and the
  // palette below belong together.
  window->setAutoFillBackground(true);
  QPalette pal = window->palette();
  pal.setColor(QPalette::Window, ThemeFactory::current().scheme.surfaceContainerHigh);
  window->setPalette(pal);
  auto* column = new QVBoxLayout(window.get());
  // A sheet sits on the bottom edge of the window, so it gets no bottom margin; the stretch above
  // it pushes it down there.
  column->setContentsMargins(16, 16, 16, inSheet ? 0 : 16);
  if (inSheet) {
    column->addStretch(1);
    column->addWidget(new StyledSheetContainer(view));
  } else {
    column->addWidget(view, 0, Qt::AlignCenter);
  }
  return {std::move(window), {}};
}

// Turns the event loop until `done` (a few seconds at most: a real key derivation may run).
void importSceneSettle(const std::function<bool()>& done) {
  QElapsedTimer waited;
  waited.start();
  // The limit is 60,000 ms, one minute, and running into it is not reported: the scene is then
  // photographed as it stands. Each turn handles up to 20 ms of events and sleeps 5 ms, which
  // keeps the wait from using a whole core.
  while (!done() && waited.elapsed() < 60'000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  // Handling one event can post others, such as layout and paint requests, so a few more passes
  // follow once the condition holds.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

// Builds a real encrypted package, so the update scene goes through the true decryption. The
// password here must equal the one that scene types, and the relay id must equal the one it gives
// its known relay.
QByteArray importSceneRelayBlob() {
  relay_config::RelayConnectionPackage p;
  p.set_version(1);
  p.set_relay_id("harbour-relay-7");
  p.set_relay_alias("Harbour relay");
  p.set_host("127.0.0.1");
  p.set_port("19760");
  p.set_tls_mode("self-signed");
  p.set_server_certificate("SRV");
  p.set_admin_client_certificate("ACLI");
  p.set_admin_client_key("AKEY");
  p.set_notifications_enabled(true);
  const pkg_builder::Bytes blob =
      pkg_builder::encryptPackage(pkg_builder::serialized(p), "scene-pw");
  // This constructor copies the bytes, so the result does not depend on the local blob. The cast
  // is needed because QByteArray takes char rather than unsigned bytes.
  return QByteArray(reinterpret_cast<const char*>(blob.data()),
                    static_cast<qsizetype>(blob.size()));
}

const bool importScenesRegistered = [] {
  // The picked file, the hint and the password are set directly and decrypt() is not called, so
  // the bytes need not be a real picture.
  registerScreenScene(QStringLiteral("import-relay"), [] {
    auto* sheet = new RelayImportSheetW([] {});
    sheet->sheet()->setSelectedPng(QByteArray("png"), QStringLiteral("harbour-relay-export.png"));
    sheet->sheet()->setShowHint(true);
    sheet->sheet()->passwordController()->setText(QStringLiteral("share"));
    return importSceneWindow(sheet, {440, 760}, true);
  });
  registerScreenScene(QStringLiteral("import-relay-update"), [] {
    auto& model = ConnectionStateUI::instance();
    model.addRelayPool(std::make_shared<RelayPoolUI>(
        std::make_shared<RelayPoolData>(1, "Home relays", RelayMode::single), false));
    RelayData known(5, "Harbour relay", "127.0.0.1", 19760, "token", 60, "user-5",
                    std::string("harbour"));
    // The same id as in the package from importSceneRelayBlob(). With another id the package would
    // name a relay the model does not have, and the scene would not show an update.
    known.relayId = "harbour-relay-7";
    model.addRelayOnly(known);
    auto* sheet = new RelayImportSheetW(nullptr, importSceneRelayBlob(), true);
    auto shot = importSceneWindow(sheet, {440, 900}, true);
    // The password must be in place before decrypt() starts. Decryption runs as a detached
    // coroutine, so the event loop has to be turned until the preview is locked; otherwise the
    // photo could show the sheet still at work.
    shot.beforeGrab = [sheet] {
      sheet->sheet()->passwordController()->setText(QStringLiteral("scene-pw"));
      startDetached(sheet->sheet()->decrypt(), nullptr);
      importSceneSettle([sheet] { return sheet->sheet()->isPreviewLocked(); });
    };
    return shot;
  });
  registerScreenScene(QStringLiteral("import-orch-preview"), [] {
    const OrchestratorData record(-1, "Harbour orchestrator", std::string("harbour-gw"),
                                  "127.0.0.1", 7443, "scene-orch", true, vessa::Bytes{1},
                                  vessa::Bytes{2}, vessa::Bytes{3}, std::nullopt, std::nullopt,
                                  true, vessa::DateTime{});
    // The decryption is replaced by a function that hands back the record at once, so neither the
    // blob nor the password matters. The capture lives in the closure and not in the coroutine's
    // frame: if a co_await were put before the co_return, the closure would have to outlive that
    // wait.
    auto* sheet = new OrchestratorImportSheetPngW(
        [] {}, QByteArray("blob"), true,
        [record](QByteArray, QString) -> QCoro::Task<OrchestratorData> { co_return record; });
    auto shot = importSceneWindow(sheet, {440, 700}, true);
    shot.beforeGrab = [sheet] {
      sheet->sheet()->passwordController()->setText(QStringLiteral("pw"));
      startDetached(sheet->sheet()->decrypt(), nullptr);
      importSceneSettle([sheet] { return sheet->sheet()->isPreviewLocked(); });
    };
    return shot;
  });
  // Both redeem scenes use the same dialog and differ only in how the injected call ends. A throw
  // inside the coroutine is kept in its task and reaches the code that awaits it. The flag is read
  // before the first suspension, so the closure is not needed after that.
  const auto redeemScene = [](bool fail) {
    auto* dialog = new RelayImportRedeemDialogW(
        QStringLiteral("relay.example:9443"), QStringLiteral("token"), QStringLiteral("ab"),
        QStringLiteral("self-signed"), importSceneClock(),
        [fail](std::string, std::string, std::string, int64_t, std::string,
               Clock& clock) -> QCoro::Task<std::vector<uint8_t>> {
          if (fail) throw GrpcStatusError(grpc::Status(grpc::StatusCode::UNAVAILABLE, "refused"));
          // An hour on the virtual clock, while the hook below advances only 20 * 40 ms = 800 ms,
          // so the call stays pending and the dialog keeps loading.
          co_await clock.sleep(1h);
          co_return std::vector<uint8_t>{};
        });
    auto shot = importSceneWindow(dialog, {500, 420}, false);
    shot.beforeGrab = [] {
      // Time goes forward in small steps with events handled in between, so that timers and
      // animations get a turn at each step. One jump of 800 ms would give them only a single turn.
      for (int i = 0; i < 20; ++i) {
        importSceneClock().advance(40ms);
        QCoreApplication::processEvents();
      }
    };
    return shot;
  };
  // The helper is captured by value, because it is a local of this initializer and is gone by the
  // time the scene is built.
  registerScreenScene(QStringLiteral("redeem-loading"),
                      [redeemScene] { return redeemScene(false); });
  registerScreenScene(QStringLiteral("redeem-error"), [redeemScene] { return redeemScene(true); });
  return true;
}();

}  // namespace
