// The orchestrator import: where the real readers' failures land, the preview and proposed
// name, saving over the fake background port (two imports store two; a refused save keeps the
// sheet open with its message).
#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/orchestrator_import_sheet_png_w.h"
#include "core/data/records/orchestrator_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/dialogs/pkg_import_support.h"

using vornel_test::PisOutcome;
using vornel_test::spinUntil;
using vornel_test::startTask;

namespace {

// A test builds a sheet around a ready record, unlocks it with pisDecrypt() and then calls
// confirm(), which plays the worker's part. What was sent is kept in `saved`, while the model
// shows what was stored, so the two can be checked apart.
class OrchestratorImportTest : public vornel_test::AppStateFixture {
 public:
  OrchestratorImportTest() {
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
  }
  // The dbid is -1 because the record is not stored yet; the stored one comes from the worker's
  // reply.
  static OrchestratorData orch(std::string name, std::optional<std::string> alias, bool global) {
    return OrchestratorData(-1, std::move(name), std::move(alias), "10.8.8.8", 7443, "uuid-1",
                            global, vessa::Bytes{1}, vessa::Bytes{2}, vessa::Bytes{3}, std::nullopt,
                            std::nullopt, true, vessa::DateTime{});
  }
  // A sheet holding a package that decrypts to `record` with any password.
  std::unique_ptr<OrchestratorImportSheetPngW> sheetFor(OrchestratorData record) {
    // The reader ignores the blob and the password. It holds `record` by value because the sheet
    // calls it after this function has returned.
    return std::make_unique<OrchestratorImportSheetPngW>(
        [this] { ++closes; }, QByteArray("BLOB"), true,
        [record](QByteArray, QString) -> QCoro::Task<OrchestratorData> { co_return record; });
  }
  static QStringList previewLines(QWidget& root) {
    QStringList out;
    // isVisibleTo() asks whether the label would show if `root` did, so hidden lines are dropped
    // even though the sheet itself is never shown.
    for (auto* l : root.findChildren<QLabel*>(QStringLiteral("OrchestratorPreviewLine")))
      if (l->isVisibleTo(&root)) out << l->text();
    return out;
  }
  static QString primaryText(QWidget& root) {
    // The button is used unchecked, so one with this name has to be showing in `root`.
    return vornel_test::pisShown<QAbstractButton>(&root, QStringLiteral("PngImportPrimary"))
        ->text();
  }
  // Confirms with `name`, answering the worker's save with `dbid`.
  void confirm(OrchestratorImportSheetPngW& s, const QString& name, int64_t dbid) {
    s.sheet()->nameController()->setText(name);
    // Commands pile up over a test, so the wait is for one more than before. On a second import
    // the count already stands at 1.
    const int before = worker().countOf("OrchAddCmd");
    auto run = startTask(s.sheet()->confirmImport());
    ASSERT_TRUE(spinUntil([&] { return worker().countOf("OrchAddCmd") > before; }));
    const auto cmd = OrchAddCmd::fromMap(worker().commandsOf("OrchAddCmd").back());
    // The name is taken from the command, so `saved` holds what the sheet sent and not what was
    // typed.
    saved.push_back(OrchestratorData::fromMap(cmd.orchestrator).name);
    // The reply must carry the id of the command it answers; a `dbid` of -1 plays a refused save.
    worker().reply(OrchAddResult(cmd.id, dbid));
    ASSERT_TRUE(spinUntil([&] { return run->ended(); }));
  }

  int closes = 0;
  std::vector<std::string> saved;
};

TEST_F(OrchestratorImportTest, TwoImportsOfOnePackageStoreTwo) {
  for (int64_t dbid : {4, 5}) {
    // The alert list is shared and compared whole below, so the first round's message has to go.
    GlobalUIAlert::alertList.clear();
    auto s = sheetFor(orch("", std::nullopt, false));
    EXPECT_EQ(primaryText(*s), QStringLiteral("Import"));
    // An empty outcome means no password error, no file error and no alert, in that order.
    EXPECT_EQ(vornel_test::pisDecrypt(*s->sheet(), QStringLiteral("pw")), PisOutcome{});
    // No alias: the endpoint is the proposed name, and there is no "Alias: " line.
    EXPECT_EQ(s->sheet()->nameController()->text(), QStringLiteral("10.8.8.8:7443"));
    EXPECT_EQ(previewLines(*s), (QStringList{"Orchestrator Package", "Endpoint: 10.8.8.8:7443",
                                             "Type: Local Orchestrator"}));
    EXPECT_EQ(primaryText(*s), QStringLiteral("Import"));
    // The spaces around the name are trimmed before it is sent: `saved` and the alert both hold
    // "Home Orch".
    confirm(*s, QStringLiteral(" Home Orch "), dbid);
    EXPECT_EQ(GlobalUIAlert::alertList,
              QStringList{QStringLiteral("[OK  ] Orchestrator \"Home Orch\" imported")});
  }
  EXPECT_EQ(saved, (std::vector<std::string>{"Home Orch", "Home Orch"}));
  EXPECT_EQ(closes, 2);
  const auto stored = state().connectionState.orchestrators();
  ASSERT_EQ(stored.size(), 2u);
  // Same package, same name, yet two records: nothing merges them by uuid or endpoint, and the
  // dbids 4 and 5 keep them apart.
  EXPECT_NE(stored[0]->dbid, stored[1]->dbid);
}

TEST_F(OrchestratorImportTest, PreviewOfAGlobalRouterWithAnAlias) {
  auto s = sheetFor(orch("Edge", "Edge", true));
  vornel_test::pisDecrypt(*s->sheet(), QStringLiteral("pw"));
  EXPECT_EQ(s->sheet()->nameController()->text(), QStringLiteral("Edge"));
  // The alias adds a line between endpoint and type, and the global flag changes the type text.
  EXPECT_EQ(previewLines(*s), (QStringList{"Orchestrator Package", "Endpoint: 10.8.8.8:7443",
                                           "Alias: Edge", "Type: Global Router (gorch)"}));
}

TEST_F(OrchestratorImportTest, ARefusedSaveKeepsTheSheetOpen) {
  auto s = sheetFor(orch("Edge", std::nullopt, false));
  vornel_test::pisDecrypt(*s->sheet(), QStringLiteral("pw"));
  // Drops whatever the decryption left, so the list compared below holds the save's alert alone.
  GlobalUIAlert::alertList.clear();
  confirm(*s, QStringLiteral("Edge"), -1);
  EXPECT_EQ(GlobalUIAlert::alertList,
            QStringList{QStringLiteral("[ERR ] Save failed: Failed to save orchestrator")});
  EXPECT_EQ(closes, 0);
  // The decrypted package stays in place after the refusal, so the user can save again without
  // entering the password anew.
  EXPECT_TRUE(s->sheet()->isPreviewLocked());
  EXPECT_FALSE(s->sheet()->busy());
  EXPECT_TRUE(state().connectionState.orchestrators().empty());
}

TEST_F(OrchestratorImportTest, RealReadersFailuresLandWhereTheyBelong) {
  const std::string pw = "share-pw";
  // Starts from a complete package, lets `change` spoil one thing, then seals it with `pw` and
  // wraps it in a PNG. Each failure thus has a single cause.
  const auto sealed = [&](const std::function<void(relayorch::v1::RelayOrchPackage&)>& change) {
    auto p = vornel_test::pisOrchPkg();
    change(p);
    return vornel_test::pisPng(vornel_test::pisSealed(p, pw));
  };
  // Expects both field texts empty: a package that opens but has bad contents is reported by
  // alert, since neither another file choice nor another password is known to be the cure.
  const auto alert = [](const char* text) {
    return PisOutcome{"", "", QStringLiteral("[ERR ] Import failed: ") + QString::fromUtf8(text)};
  };
  struct Case {
    const char* name;
    QByteArray png;
    QString password;
    PisOutcome outcome;
  };
  // A file without the package chunk fails at the file field and a wrong password at the password
  // field. The remaining rows decrypt well and fail on their contents.
  const Case cases[] = {
      {"a PNG without the chunk",
       vornel_test::pisBytes(pkg_builder::png({pkg_builder::ihdr()})),
       "share-pw",
       {"", QStringLiteral("PNG does not contain a valid qEXs orchestrator package chunk"), ""}},
      {"a wrong password", sealed([](auto&) {}), "wrong", {"Incorrect password", "", ""}},
      {"no host", sealed([](auto& p) { p.set_host(""); }), "share-pw",
       alert("Orchestrator connection package missing \"host\"")},
      {"an invalid port", sealed([](auto& p) { p.set_port("70000"); }), "share-pw",
       alert("Orchestrator connection package has invalid port: \"70000\"")},
      {"no CA certificate", sealed([](auto& p) { p.clear_ca_certificate(); }), "share-pw",
       alert("Orchestrator connection package missing CA certificate")},
      {"no client certificate", sealed([](auto& p) { p.clear_client_certificate(); }), "share-pw",
       alert("Orchestrator connection package missing client certificate")},
      {"no client key", sealed([](auto& p) { p.clear_client_key(); }), "share-pw",
       alert("Orchestrator connection package missing client key")},
  };
  // One sheet serves all the cases, so an error text left over from one would show up in the next
  // outcome.
  OrchestratorImportSheetPngW s([] {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vornel_test::pisDecrypt(*s.sheet(), c.password, c.png), c.outcome);
    // The chosen file and the typed password stay for another try.
    EXPECT_EQ(s.sheet()->pngName(), QStringLiteral("export.png"));
    EXPECT_EQ(s.sheet()->passwordController()->text(), c.password);
    EXPECT_FALSE(s.sheet()->isPreviewLocked());
  }
  // A redeemed package too small to be one.
  OrchestratorImportSheetPngW small([] {}, QByteArray(20, 'x'), true);
  EXPECT_EQ(vornel_test::pisDecrypt(*small.sheet(), QStringLiteral("pw")),
            alert("Encrypted relay package is too small"));
  // Only format errors are claimed by the field texts.
  const std::runtime_error other("wrong password chunk");
  // The message contains both "password" and "chunk", so matching on words alone would claim it.
  // The exception's type has to decide.
  EXPECT_FALSE(OrchestratorImportSheetPngW::orchPasswordError(other));
  EXPECT_FALSE(OrchestratorImportSheetPngW::orchFileError(other));
}

}  // namespace
