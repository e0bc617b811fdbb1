// The package import sheet with fake decryption and confirm steps: the first stage's checks on
// file and password (picked through the platform's file picker), what reaches the decryption,
// the name rule of the second stage, a confirm that keeps the sheet open with or without an
// alert, the busy state, and results that arrive after the sheet has gone.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <chrono>

#include "app/dialogs/png_import_sheet_w.h"
#include "app/input/text_controller.h"
#include "app/ui_utilz/platform_services.h"
#include "tests/app/bloc/app_state_fixture.h"
#include "tests/app/dialogs/pkg_import_support.h"
#include "tests/app/ui_utilz/fake_platform_services.h"

using namespace std::chrono_literals;
using vornel_test::pumpEvents;
using vornel_test::spinUntil;
using vornel_test::startTask;

namespace {

// Result type of the fake decryption. The same record then feeds the name field, the preview,
// onDecrypted and confirm, so one name is enough to follow it through both stages.
struct PisRecord {
  QString name;
};

// One call of a fake reader, noted before the reader waits or throws, so a failed or still running
// decryption counts as well. Equality covers all three fields, which lets a test check route,
// bytes and trimmed password at once.
struct PisCall {
  QString reader;  // "png" or "blob"
  QByteArray bytes;
  QString password;
  bool operator==(const PisCall&) const = default;
};

// Fixture whose callbacks write to its own members and read its switches while they run. A test
// can therefore change decryptError or confirmThrows after the sheet is built. Because the
// callbacks capture the fixture, neither a sheet nor a running task may outlive it.
class PngImportSheetTest : public vornel_test::AppStateFixture {
 public:
  PngImportSheetTest() { PlatformServices::instance().filePicker = picker; }
  // The services object is shared by the whole process, so the fake is taken out again before the
  // next test.
  ~PngImportSheetTest() override { PlatformServices::instance().filePicker = nullptr; }

  // A file in the test's folder; its path.
  QString file(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // The QFile destructor closes and flushes the file on return, so the bytes are on disk before
    // the sheet reads the path.
    f.write(bytes);
    return path;
  }
  // Sets the fake's answer before the sheet asks for it. Callers check the sheet straight
  // afterwards, without spinning the event loop.
  void pick(PngImportSheetW& sheet, const QString& path) {
    picker->chosen = path;
    sheet.pickPng();
  }

  // A preloaded blob switches the sheet to the other route: no file section, and decryptBlob
  // instead of decryptPng. Without one, the sheet starts with no PNG and needs pick() first.
  PngImportConfig<PisRecord> config(std::optional<QByteArray> preloaded = {}) {
    PngImportConfig<PisRecord> c;
    c.title = QStringLiteral("Import Test PNG");
    c.onClose = [this] { ++closes; };
    c.preloadedBlob = std::move(preloaded);
    // Asks c, since the parameter has just been moved from.
    c.hideFilePicker = c.preloadedBlob.has_value();
    const auto reader = [this](QString kind) {
      // Bytes and password come by value, so the coroutine frame keeps them across the wait. The
      // captures stay in the closure, which has to live as long as the suspended call.
      return [this, kind](QByteArray bytes, QString password) -> QCoro::Task<PisRecord> {
        calls.push_back({kind, bytes, password});
        if (slowDecrypt) co_await clock.sleep(1s);
        // Checked after the wait, so a slow decryption can fail too. The text matters: the two
        // error mappers below search it for "password" and "chunk".
        if (decryptError) throw std::runtime_error(decryptError->toStdString());
        co_return PisRecord{proposedName};
      };
    };
    c.decryptPng = reader(QStringLiteral("png"));
    c.decryptBlob = reader(QStringLiteral("blob"));
    c.nameFromRecord = [](const PisRecord& r) { return r.name; };
    c.onDecrypted = [this](const PisRecord& r) { decrypted.push_back(r.name); };
    // The label is created without a parent; the sheet has to put it into its own widget tree,
    // where pisShown looks for it.
    c.previewBuilder = [](const PisRecord& r) {
      auto* label = new QLabel(QStringLiteral("preview ") + r.name);
      label->setObjectName(QStringLiteral("TestPreview"));
      return label;
    };
    // Notes the name before waiting or throwing, so confirmed shows that the step was reached even
    // when it fails.
    c.confirm = [this](QWidget*, PisRecord, QString name) -> QCoro::Task<void> {
      confirmed.push_back(name);
      if (slowConfirm) co_await clock.sleep(1s);
      if (confirmThrows == 1) throw PngImportValidationException();
      if (confirmThrows == 2) throw std::runtime_error("disk full");
    };
    // An empty result means "not a password problem" and passes the error on: first to
    // fileErrorText, then to an alert. An error that matches both mappers appears under the
    // password only.
    c.passwordErrorText = [](const std::exception& e) -> std::optional<QString> {
      if (QString::fromUtf8(e.what()).contains(QLatin1String("password")))
        return QStringLiteral("bad password");
      return std::nullopt;
    };
    c.fileErrorText = [](const std::exception& e) -> std::optional<QString> {
      if (QString::fromUtf8(e.what()).contains(QLatin1String("chunk")))
        return QStringLiteral("bad file");
      return std::nullopt;
    };
    c.nameLabel = QStringLiteral("Thing Name");
    c.confirmLabel = [] { return QStringLiteral("Save Thing"); };
    return c;
  }
  // setup() turns the typed config into what the untyped sheet takes. The config is a temporary
  // and is gone after this statement, so the sheet works with what setup() carried over.
  std::unique_ptr<PngImportSheetW> sheet(std::optional<QByteArray> preloaded = {}) {
    return std::make_unique<PngImportSheetW>(config(std::move(preloaded)).setup());
  }
  // For tasks that end without the clock being moved. A step slowed by slowDecrypt or slowConfirm
  // needs startTask and then clock.advance. A failed ASSERT here leaves only this helper; the
  // calling test goes on.
  void run(QCoro::Task<void> task) {
    auto started = startTask(std::move(task));
    ASSERT_TRUE(spinUntil([&] { return started->ended(); }));
  }
  // Skips views that a redraw has hidden but not yet deleted. A label that is not shown and one
  // without text both give an empty string.
  static QString labelText(QWidget& root, const char* name) {
    auto* label = vornel_test::pisShown<QLabel>(&root, QString::fromLatin1(name));
    return label ? label->text() : QString();
  }

  // Shared with PlatformServices; the fixture keeps its own pointer to set the answer and read the
  // filters.
  std::shared_ptr<vornel_test::FakeFilePicker> picker =
      std::make_shared<vornel_test::FakeFilePicker>();
  std::vector<PisCall> calls;
  std::vector<QString> decrypted;
  std::vector<QString> confirmed;
  // Unset lets the decryption succeed; otherwise the message it throws.
  std::optional<QString> decryptError;
  QString proposedName = QStringLiteral("proposed");
  bool slowDecrypt = false;
  bool slowConfirm = false;
  // 0 succeeds, 1 throws the validation exception that raises no alert, 2 throws an ordinary error
  // that does.
  int confirmThrows = 0;
  int closes = 0;
};

TEST_F(PngImportSheetTest, FirstStageChecksFileThenPasswordAndDecryptsWhatWasChosen) {
  const QByteArray a("PNG-A"), b("PNG-B");
  struct Case {
    const char* name;
    std::vector<std::pair<QString, QByteArray>> picks;  // in order
    QString password;
    std::optional<QString> fileError;
    std::optional<QString> passwordError;
    QString selected;                   // "Selected: ..." line, empty when none
    std::optional<PisCall> decryption;  // what reached the reader
  };
  const Case cases[] = {
      {"nothing chosen: the password is not looked at",
       {},
       QString(),
       QStringLiteral("Select a PNG export file"),
       std::nullopt,
       QString(),
       std::nullopt},
      {"a password of blanks is empty",
       {{"a.png", a}},
       QStringLiteral("   "),
       std::nullopt,
       QStringLiteral("Enter the share password"),
       QStringLiteral("Selected: a.png"),
       std::nullopt},
      {"capital extension, password trimmed",
       {{"A.PNG", a}},
       QStringLiteral("  pw  "),
       std::nullopt,
       std::nullopt,
       QString(),
       PisCall{"png", a, "pw"}},
      {"another extension keeps the earlier PNG",
       {{"a.png", a}, {"b.jpg", b}},
       QStringLiteral("pw"),
       std::nullopt,
       std::nullopt,
       QString(),
       PisCall{"png", a, "pw"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One fixture serves all cases, so calls left from the previous case would break the count
    // below.
    calls.clear();
    auto s = sheet();
    for (const auto& [name, bytes] : c.picks) pick(*s, file(name, bytes));
    s->passwordController()->setText(c.password);
    run(s->decrypt());
    EXPECT_EQ(s->fileError(), c.fileError);
    EXPECT_EQ(s->passwordError(), c.passwordError);
    // An empty value skips the check. After a successful decryption the preview has replaced the
    // first stage, so those cases have no line to compare.
    if (!c.selected.isEmpty()) EXPECT_EQ(labelText(*s, "PngImportSelected"), c.selected);
    // Has to stop the test on a mismatch, because calls[0] is read next.
    ASSERT_EQ(calls.size(), c.decryption ? 1u : 0u);
    if (c.decryption) {
      EXPECT_EQ(calls[0], *c.decryption);
      EXPECT_TRUE(s->isPreviewLocked());
      EXPECT_EQ(s->nameController()->text(), QStringLiteral("proposed"));
      EXPECT_TRUE(vornel_test::pisShown<QLabel>(s.get(), QStringLiteral("TestPreview")));
      EXPECT_FALSE(vornel_test::pisShown<QWidget>(s.get(), QStringLiteral("PngImportPassword")));
    }
  }
  // The picker's answers: a wrong type, and a file that cannot be read.
  auto s = sheet();
  pick(*s, file("a.png", a));
  // The file exists and can be read, so the refusal comes from its extension alone.
  pick(*s, file("notes.txt", b));
  EXPECT_EQ(s->fileError(), QStringLiteral("Select a PNG export image"));
  EXPECT_EQ(labelText(*s, "PngImportSelected"), QStringLiteral("Selected: a.png"));
  // The name passes the extension check but no such file was written, so this reaches the read
  // error. Both refused picks leave the bytes of a.png in place.
  pick(*s, dir.filePath(QStringLiteral("missing.png")));
  EXPECT_EQ(s->fileError(), QStringLiteral("Unable to read the selected PNG file"));
  EXPECT_EQ(s->pngBytes(), a);
}

TEST_F(PngImportSheetTest, ANewPngClearsErrorsAndNameButNotThePassword) {
  auto s = sheet();
  pick(*s, file("a.png", "A"));
  s->passwordController()->setText(QStringLiteral("wrong"));
  decryptError = QStringLiteral("wrong password");
  run(s->decrypt());
  EXPECT_EQ(s->passwordError(), QStringLiteral("bad password"));
  EXPECT_EQ(s->pngName(), QStringLiteral("a.png"));  // the choice survives a failure
  // Set by hand, because the failed decryption filled only the password error and the next pick
  // has to clear both.
  s->setFileError(QStringLiteral("older file problem"));
  s->nameController()->setText(QStringLiteral("typed"));
  // Second pick of this test; each one adds an entry to picker->filters, hence the two filters
  // expected at the end.
  pick(*s, file("b.png", "B"));
  EXPECT_FALSE(s->fileError());
  EXPECT_FALSE(s->passwordError());
  EXPECT_FALSE(s->nameError());
  EXPECT_EQ(s->nameController()->text(), QString());
  EXPECT_EQ(s->passwordController()->text(), QStringLiteral("wrong"));
  EXPECT_EQ(labelText(*s, "PngImportSelected"), QStringLiteral("Selected: b.png"));
  // The picker offers PNG files only, in either case of the extension.
  EXPECT_EQ(picker->filters, (std::vector<QString>(2, QStringLiteral("*.png *.PNG"))));
}

TEST_F(PngImportSheetTest, DecryptionErrorsGoUnderTheFieldsOrIntoA6sAlert) {
  struct Case {
    const char* error;
    std::optional<QString> passwordError, fileError;
    QString alert;
  };
  const Case cases[] = {
      {"wrong password and chunk", QStringLiteral("bad password"), std::nullopt, QString()},
      {"no chunk", std::nullopt, QStringLiteral("bad file"), QString()},
      {"too small", std::nullopt, std::nullopt, QStringLiteral("[ERR ] Import failed: too small")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // The alert list is static and outlives each sheet. Once cleared, value(0) is this case's
    // alert, or an empty string if none was raised.
    GlobalUIAlert::alertList.clear();
    auto s = sheet(QByteArray("BLOB"));
    decryptError = QString::fromLatin1(c.error);
    s->passwordController()->setText(QStringLiteral("pw"));
    run(s->decrypt());
    EXPECT_EQ(s->passwordError(), c.passwordError);
    EXPECT_EQ(s->fileError(), c.fileError);
    EXPECT_EQ(GlobalUIAlert::alertList.value(0), c.alert);
    EXPECT_FALSE(s->isPreviewLocked());
    EXPECT_FALSE(s->busy());
    EXPECT_EQ(s->passwordController()->text(), QStringLiteral("pw"));
  }
  EXPECT_TRUE(log.contains("[PngImport] decrypt error: too small"));
  // The configured alert text wins over the default one.
  auto withText = config(QByteArray("BLOB"));
  // Must be set before setup() is called. decryptError still holds "too small" from the last case,
  // and the custom text replaces "Import failed: too small" while the "[ERR ] " prefix stays.
  withText.importErrorText = [](const std::exception& e) -> std::optional<QString> {
    return QStringLiteral("custom: ") + QString::fromUtf8(e.what());
  };
  PngImportSheetW s(withText.setup());
  s.passwordController()->setText(QStringLiteral("pw"));
  run(s.decrypt());
  EXPECT_EQ(GlobalUIAlert::alertList.last(), QStringLiteral("[ERR ] custom: too small"));
  EXPECT_EQ(PngImportSheetW::kErrorAlert, 6s);
}

TEST_F(PngImportSheetTest, PreloadedPackageNeedsOnlyThePassword) {
  auto s = sheet(QByteArray("BLOB"));
  // Searches hidden children as well, so the file section must not exist at all, rather than just
  // be out of sight.
  EXPECT_FALSE(s->findChild<QWidget*>(QStringLiteral("PngImportFileSection")));
  EXPECT_TRUE(s->findChild<QWidget*>(QStringLiteral("PngImportPassword")));
  s->passwordController()->setText(QStringLiteral("pw"));
  run(s->decrypt());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (PisCall{"blob", "BLOB", "pw"}));
  EXPECT_EQ(decrypted, std::vector<QString>{QStringLiteral("proposed")});
}

TEST_F(PngImportSheetTest, NameMustBe3To128CharactersAfterTrimming) {
  struct Case {
    QString name;
    std::optional<QString> confirmedAs;  // none: refused with the name message
  };
  // Length counts after trimming: "  ab " has five characters but leaves 2 and is refused, while "
  // abc " leaves 3 and passes. 128 is the last length accepted.
  const Case cases[] = {
      {QStringLiteral("  ab "), std::nullopt},
      {QStringLiteral(" abc "), QStringLiteral("abc")},
      {QString(128, QLatin1Char('n')), QString(128, QLatin1Char('n'))},
      {QString(130, QLatin1Char('n')), std::nullopt},  // a long proposed name is refused too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    confirmed.clear();
    closes = 0;
    // Set before decrypt(), since the reader copies it into the record that fills the name field.
    proposedName = c.name;
    auto s = sheet(QByteArray("BLOB"));
    s->passwordController()->setText(QStringLiteral("pw"));
    run(s->decrypt());
    // The proposed name arrives untouched, blanks included; trimming happens on confirm.
    EXPECT_EQ(s->nameController()->text(), c.name);
    run(s->confirmImport());
    if (c.confirmedAs) {
      EXPECT_EQ(confirmed, std::vector<QString>{*c.confirmedAs});
      EXPECT_EQ(closes, 1);
    } else {
      EXPECT_TRUE(confirmed.empty());
      EXPECT_EQ(s->nameError(), QStringLiteral("Thing Name must be 3–128 characters"));
      EXPECT_EQ(closes, 0);
      // Typing clears the message.
      s->nameController()->setText(QStringLiteral("better"));
      EXPECT_FALSE(s->nameError());
    }
  }
}

TEST_F(PngImportSheetTest, ConfirmFailuresKeepTheSecondStage) {
  // Kind 1 has to run first: the log is not cleared between rounds, and the check that it holds no
  // confirm error would fail after kind 2.
  for (int kind : {1, 2}) {
    SCOPED_TRACE(kind);
    GlobalUIAlert::alertList.clear();
    confirmThrows = kind;
    auto s = sheet(QByteArray("BLOB"));
    s->passwordController()->setText(QStringLiteral("pw"));
    run(s->decrypt());
    // Differs from the proposed name, so a second stage rebuilt from the record would be noticed.
    s->nameController()->setText(QStringLiteral("kept name"));
    run(s->confirmImport());
    EXPECT_EQ(closes, 0);
    EXPECT_FALSE(s->busy());
    EXPECT_TRUE(s->isPreviewLocked());
    EXPECT_EQ(s->nameController()->text(), QStringLiteral("kept name"));
    if (kind == 1) {
      EXPECT_TRUE(GlobalUIAlert::alertList.isEmpty());
      EXPECT_FALSE(log.contains("[PngImport] confirm error"));
    } else {
      EXPECT_EQ(GlobalUIAlert::alertList,
                QStringList{QStringLiteral("[ERR ] Save failed: disk full")});
      EXPECT_TRUE(log.contains("[PngImport] confirm error: disk full"));
    }
  }
}

TEST_F(PngImportSheetTest, BusyFadesTheFormAndIgnoresSecondStarts) {
  slowDecrypt = true;
  auto s = sheet(QByteArray("BLOB"));
  s->passwordController()->setText(QStringLiteral("pw"));
  // Runs up to the reader's wait on the fake clock, so the sheet is already busy when startTask
  // returns.
  auto first = startTask(s->decrypt());
  ASSERT_TRUE(s->busy());
  auto* body = vornel_test::pisShown<QWidget>(s.get(), QStringLiteral("PngImportBody"));
  ASSERT_TRUE(body);
  auto* fade = qobject_cast<QGraphicsOpacityEffect*>(body->graphicsEffect());
  ASSERT_TRUE(fade);
  EXPECT_DOUBLE_EQ(fade->opacity(), 0.6);
  // Ends although the clock stands still, which shows that a second start returns at once instead
  // of queueing behind the first.
  run(s->decrypt());
  s->cancel();  // does nothing while busy
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(closes, 0);
  clock.advance(1s);
  ASSERT_TRUE(spinUntil([&] { return first->ended(); }));
  EXPECT_FALSE(s->busy());
  EXPECT_TRUE(s->isPreviewLocked());
  s->cancel();
  EXPECT_EQ(closes, 1);
}

TEST_F(PngImportSheetTest, ResultsAfterTheSheetHasGoneAreDropped) {
  slowDecrypt = true;
  decryptError = QStringLiteral("too small");
  auto s = sheet(QByteArray("BLOB"));
  s->passwordController()->setText(QStringLiteral("pw"));
  auto decrypting = startTask(s->decrypt());
  // Destroys the sheet while its decryption is suspended. The reader then wakes and throws "too
  // small", which would raise an alert if the sheet were still there.
  s.reset();
  clock.advance(1s);
  ASSERT_TRUE(spinUntil([&] { return decrypting->ended(); }));
  EXPECT_TRUE(GlobalUIAlert::alertList.isEmpty());  // the failure shows nothing

  // A confirm whose sheet goes meanwhile runs to its end and shows nothing.
  decryptError.reset();
  // The second half needs a decryption that succeeds at once, to reach the confirm step; only the
  // confirm is slow and fails.
  slowDecrypt = false;
  slowConfirm = true;
  confirmThrows = 2;
  auto second = sheet(QByteArray("BLOB"));
  second->passwordController()->setText(QStringLiteral("pw"));
  run(second->decrypt());
  second->nameController()->setText(QStringLiteral("name"));
  auto confirming = startTask(second->confirmImport());
  second.reset();
  clock.advance(1s);
  ASSERT_TRUE(spinUntil([&] { return confirming->ended(); }));
  // The name was noted before the wait, so this shows the confirm began exactly once. Its "disk
  // full" error then reaches no alert, and onClose is not called for a sheet that has gone.
  EXPECT_EQ(confirmed.size(), 1u);
  EXPECT_TRUE(GlobalUIAlert::alertList.isEmpty());
  EXPECT_EQ(closes, 0);
}

}  // namespace
