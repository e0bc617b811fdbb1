// orch-add, orch-edit, orch-details: the orchestrator add and edit sheets with their inputs
// filled, and the details of an orchestrator whose admin certificate expires soon, in a
// window of the relay page's width.
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtWidgets/QFrame>
#include <QtWidgets/QVBoxLayout>

#include "app/dialogs/orchestrator_add_sheet_w.h"
#include "app/dialogs/orchestrator_edit_sheet_w.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/orchestrator_details_content.h"
#include "core/data/records/orchestrator_data.h"
#include "tests/app/screens/screen_scenes.h"

namespace {

// Lets the sheet's first-frame fill run.
void orchSceneSettle() {
  // Ten rounds rather than one, since handling one event may post another that only a later round
  // delivers.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

// The clock gives milliseconds and the record wants microseconds, hence the second factor of 1000.
// An offset of -300 becomes now minus 300,000 ms, which is five minutes ago.
vessa::DateTime orchSceneTime(qint64 offsetSeconds) {
  return vessa::DateTime{(QDateTime::currentMSecsSinceEpoch() + offsetSeconds * 1000) * 1000, true};
}

// The times are offsets from now, so the picture looks the same on whatever day it is taken: 12 *
// 86400 seconds is twelve days ahead, the others are five minutes and forty days ago.
OrchestratorData orchSceneRecord() {
  return OrchestratorData(3, "Harbour orchestrator", std::string("harbour-gw"),
                          "orch.harbour.example", 9443, "scene-orch", false, vessa::Bytes{1},
                          vessa::Bytes{2}, vessa::Bytes{3}, orchSceneTime(12 * 86400),
                          orchSceneTime(-300), true, orchSceneTime(-40 * 86400));
}

// The lambda runs during static initialization, so linking the file is enough to register the
// scenes. Widgets are made only inside the scene lambdas, as a QWidget needs a QApplication first.
const bool orchScenesRegistered = [] {
  registerScreenScene(QStringLiteral("orch-add"), [] {
    auto* sheet = new OrchestratorAddSheetW([] {});
    auto shot = sceneInWindow(sheet, {440, 900}, true);
    // The values go in after a first settling, so that the sheet's own first-frame fill cannot
    // overwrite them.
    shot.beforeGrab = [sheet] {
      orchSceneSettle();
      sheet->form().setValue(OrchestratorAddSheetW::kName, QStringLiteral("Harbour orchestrator"));
      sheet->form().setValue(OrchestratorAddSheetW::kHost, QStringLiteral("orch.harbour.example"));
      sheet->form().setValue(OrchestratorAddSheetW::kCa,
                             QStringLiteral("-----BEGIN CERTIFICATE-----\n"
                                            "MIIBdzCCAR2gAwIBAgIUQ2xpZW50IENBIGZvciBkZW1v\n"
                                            "-----END CERTIFICATE-----"));
      sheet->setGlobalRouter(true);
      // Handles whatever the new values posted before the picture is taken.
      orchSceneSettle();
    };
    return shot;
  });
  registerScreenScene(QStringLiteral("orch-edit"), [] {
    auto* sheet = new OrchestratorEditSheetW(orchSceneRecord(), [] {});
    auto shot = sceneInWindow(sheet, {440, 520}, true);
    shot.beforeGrab = [sheet] {
      orchSceneSettle();
      sheet->setActive(false);
    };
    return shot;
  });
  registerScreenScene(QStringLiteral("orch-details"), [] {
    auto* panel = new QFrame;
    // A child widget is transparent by default; without this the palette's Window colour set below
    // would not be painted.
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, ThemeFactory::current().scheme.surface);
    panel->setPalette(pal);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new OrchestratorDetailsContent(orchSceneRecord()));
    return sceneInWindow(panel, {420, 560}, true);
  });
  return true;
}();

}  // namespace
