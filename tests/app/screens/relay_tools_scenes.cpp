// certs-dialog: the developer page's certificate report of a relay in CA mode (certificates made
// at start, the server certificate not stored, as for a provisioned relay), in its dialog.
#include <QtCore/QCoreApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "app/devtools/test_page_relay_tools.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/my_text.h"
#include "core/data/records/relay_data.h"
#include "tests/app/screens/screen_scenes.h"
#include "tests/relay/test_certificates.h"

namespace {

// Only the CA and the client certificate are stored on the record; the client one is made from
// `ca`, so the two belong together. Both are made anew on each call.
QString relayToolsSceneReport() {
  const vornel_test::TestCert ca = vornel_test::makeCa("Vornel Test Relay CA");
  const vornel_test::TestCert client = vornel_test::makeClientCert("ext-relay-client", ca);
  RelayData relay(42, "ext-tls-test-1767225600000", "127.0.0.1", 19762, "", 60, "scene-user",
                  std::string("ext-tls-test-1767225600000"));
  relay.tlsMode = "ca";
  relay.relayId = "ext-relay-7f3a";
  relay.caCertDer = ca.der;
  relay.clientCertDer = client.der;
  return QString::fromStdString(TestPageRelayTools::certReport(relay));
}

ScreenShot certsDialogScene() {
  const ColorScheme& c = ThemeFactory::current().scheme;
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(24, 24, 24, 24);
  column->addWidget(MyText::label(QStringLiteral("Admin Page"), TextStyle{c.onSurface, 22}));
  column->addStretch(1);
  // The report is made before the dialog opens and copied into the lambda. `window` is a raw
  // pointer to the widget that `shot` owns, so it stays valid as long as the returned ScreenShot
  // does.
  ScreenShot shot = sceneInWindow(page, QSize(1000, 900), false);
  QWidget* window = shot.window.get();
  const QString report = relayToolsSceneReport();
  shot.beforeGrab = [window, report] {
    TestPageRelayTools::showCertReport(window, report);
    // Several rounds, because handling one event can post others that a single round might leave
    // waiting.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  };
  return shot;
}

// The initialiser runs at static initialisation, before main, and does nothing but enter the
// builder in the table.
const bool relayToolsScenesRegistered =
    registerScreenScene(QStringLiteral("certs-dialog"), certsDialogScene);

}  // namespace
