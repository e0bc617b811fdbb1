// A new user's first minutes, as two people meet the assembled app: the real `vornel` program
// twice (each with its own home, configuration and data folders), each with its real background
// worker, and the real test relays on the first-run seed's ports, wired as scripts/run --two
// wires them. Both windows are driven through their real widgets over the program's tour
// control channel, and every step checks what each window shows. Any crash or sanitizer report
// of either program fails the tour at the step where it happened.
//
// VORNEL_TOUR_SHOTS=<folder> writes both windows as PNG after every step (scripts/screens
// --tour). Every wait ends as soon as its condition holds; the limits only guard a hang.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "tests/tour/tour_app.h"

namespace {

using tour::TourApp;

// The leak checker's crashes at a program's exit (no verdict on leaks), for main to report.
QByteArray leakCheckCrashes;

// What a photo shows in `r` that makes it no blank: the region is not all one colour (some
// pixels, text or an icon, stand out from its fill) and not only the window's background.
// Empty for a region that shows something.
QString blankness(const QImage& photo, QRect r, QRgb background) {
  // The edges may be a shadow or a rounded corner over whatever lies beneath.
  const int inset = std::min({12, r.width() / 8, r.height() / 8});
  r = r.adjusted(inset, inset, -inset, -inset) & photo.rect();
  if (r.width() < 8 || r.height() < 8) return {};
  const auto distance = [](QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
           std::abs(qBlue(a) - qBlue(b));
  };
  std::map<QRgb, int> counts;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) ++counts[photo.pixel(x, y) & RGB_MASK];
  QRgb fill = 0;
  int most = 0;
  for (const auto& [colour, n] : counts)
    if (n > most) std::tie(fill, most) = std::tie(colour, n);
  const int all = r.width() * r.height();
  int ink = 0, onBackground = 0;
  for (const auto& [colour, n] : counts) {
    if (distance(colour, fill) > 60) ink += n;
    if (distance(colour, background) <= 24) onBackground += n;
  }
  if (onBackground * 100 >= all * 98) return QStringLiteral("shows only the window's background");
  if (ink * 500 < all) return QStringLiteral("is all one colour (%1)").arg(QColor(fill).name());
  return {};
}

// Runs a part of a step that stops at its first failed check; the tour stops with it.
#define TOUR_PART(call)                                                  \
  do {                                                                   \
    const int mark = partCount();                                        \
    call;                                                                \
    ASSERT_FALSE(fatalSince(mark)) << "the tour cannot go on from here"; \
  } while (0)

constexpr int kLong = 120000;  // a relay round trip under the sanitizers, with room
constexpr int kShort = 30000;

QJsonArray cmd(std::initializer_list<QString> parts) {
  QJsonArray out;
  for (const QString& p : parts) out << p;
  return out;
}

class AppTour : public ::testing::Test {
 protected:
  AppTour()
      : relays_(QStringLiteral(VORNEL_TOUR_RELAY_SERVER), QStringLiteral(VORNEL_TOUR_SEED_RELAYS),
                dir_.path()),
        a_(QStringLiteral("alice"), QStringLiteral(VORNEL_TOUR_VORNEL), dir_.filePath("alice")),
        b_(QStringLiteral("bruno"), QStringLiteral(VORNEL_TOUR_VORNEL), dir_.filePath("bruno")) {
    shots_ = qEnvironmentVariable("VORNEL_TOUR_SHOTS");
    if (!shots_.isEmpty()) QDir().mkpath(shots_);
    clock_.start();
  }
  ~AppTour() override {
    for (TourApp* app : {&a_, &b_})
      if (const QByteArray crash = app->leakCheckCrash(); !crash.isEmpty())
        leakCheckCrashes += app->name().toUtf8() + ":\n" + crash;
    if (HasFailure()) {
      dir_.setAutoRemove(false);
      std::printf("tour: the programs' logs are kept in %s\n", qPrintable(dir_.path()));
    }
  }

  // A new step: named in every failure after it, photographed when asked.
  void step(const char* name) {
    step_ = QString::fromLatin1(name);
    ++stepNo_;
    std::printf("tour step %02d %s (%.1f s)\n", stepNo_, name, clock_.elapsed() / 1000.0);
    std::fflush(stdout);
  }
  void shoot(TourApp& app, const char* what) {
    if (shots_.isEmpty() || !app.running()) return;
    // Lets a page's fade end before the photo.
    QThread::msleep(300);
    const QString file = QDir(shots_).filePath(QStringLiteral("tour-%1-%2-%3.png")
                                                   .arg(stepNo_, 2, 10, QLatin1Char('0'))
                                                   .arg(app.name(), QLatin1String(what)));
    app.ask(cmd({QStringLiteral("shot"), file}));
    std::printf("  %s\n", qPrintable(file));
    checkPhoto(app, file);
  }

  // Every shown window, sheet, popup menu and chat row of the photo shows something: a card
  // painted empty or black over its text fails here, though its widgets hold the right texts.
  void checkPhoto(TourApp& app, const QString& file) {
    const QImage photo(file);
    ASSERT_FALSE(photo.isNull()) << "no photo in " << file.toStdString();
    // The window's background: the colour most of the photo shows.
    std::map<QRgb, int> counts;
    for (int y = 0; y < photo.height(); y += 4)
      for (int x = 0; x < photo.width(); x += 4) ++counts[photo.pixel(x, y) & RGB_MASK];
    QRgb background = 0;
    int most = 0;
    for (const auto& [colour, n] : counts)
      if (n > most) std::tie(background, most) = std::tie(colour, n);
    const QJsonObject answer = app.ask(cmd({QStringLiteral("regions")}));
    ASSERT_TRUE(answer["ok"].toBool()) << app.name().toStdString() << " gives no regions";
    for (const auto& v : answer["regions"].toArray()) {
      const QJsonObject r = v.toObject();
      if (r["partial"].toBool()) continue;
      const QString blank = blankness(
          photo, QRect(r["x"].toInt(), r["y"].toInt(), r["w"].toInt(), r["h"].toInt()), background);
      EXPECT_TRUE(blank.isEmpty())
          << "step " << stepNo_ << " (" << step_.toStdString() << "), " << file.toStdString()
          << ": the " << r["kind"].toString().toStdString() << " "
          << r["class"].toString().toStdString() << " " << r["name"].toString().toStdString()
          << " at " << r["x"].toInt() << "," << r["y"].toInt() << " " << r["w"].toInt() << "x"
          << r["h"].toInt() << " " << blank.toStdString();
    }
  }

  ::testing::AssertionResult fail(TourApp& app, const QString& what) {
    // Without a folder for photos, a failure is still photographed beside the kept logs.
    if (shots_.isEmpty()) {
      shots_ = dir_.path();
      shoot(a_, "failed");
      shoot(b_, "failed");
      shots_.clear();
    } else {
      shoot(app, "failed");
    }
    return ::testing::AssertionFailure()
           << "step " << stepNo_ << " (" << step_.toStdString() << "), " << app.name().toStdString()
           << ": " << what.toStdString() << "; alice: " << a_.faults().toStdString()
           << " bruno: " << b_.faults().toStdString();
  }

  // The failures recorded so far, and whether one since `mark` ended a part of a step.
  static int partCount() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  }
  static bool fatalSince(int mark) {
    const ::testing::TestResult* r =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = mark; i < r->total_part_count(); ++i)
      if (r->GetTestPartResult(i).fatally_failed()) return true;
    return false;
  }

  // Both programs still run, with no sanitizer report.
  ::testing::AssertionResult alive() {
    for (TourApp* app : {&a_, &b_})
      if (!app->running() || !app->faults().isEmpty())
        return fail(*app, QStringLiteral("the program ended or reported a fault"));
    return ::testing::AssertionSuccess();
  }

  // Whether `sel` is shown now (no waiting).
  static bool present(TourApp& app, const QString& sel) {
    return app.ask(cmd({QStringLiteral("find"), sel}))["ok"].toBool();
  }
  // How many widgets match `sel` now; none when the program gave no answer.
  static std::optional<int> shownCount(TourApp& app, const QString& sel) {
    const QJsonObject r = app.ask(cmd({QStringLiteral("find"), sel}));
    if (!r.contains(QLatin1String("count"))) return std::nullopt;
    return r["count"].toInt();
  }
  ::testing::AssertionResult sees(TourApp& app, const QString& sel, int limitMs = kShort) {
    if (tour::waitUntil([&] { return present(app, sel) || !app.running(); }, limitMs) &&
        app.running())
      return ::testing::AssertionSuccess();
    return fail(app, QStringLiteral("does not show ") + sel + QStringLiteral("; shows: ") +
                         texts(app).join(QStringLiteral(" | ")));
  }
  // Waits until the program answers that nothing matches `sel`; a program that does not
  // answer shows nothing gone.
  ::testing::AssertionResult gone(TourApp& app, const QString& sel, int limitMs = kShort) {
    std::optional<int> count;
    if (tour::waitUntil(
            [&] {
              count = shownCount(app, sel);
              return count == 0 || !app.running();
            },
            limitMs) &&
        app.running() && count == 0)
      return ::testing::AssertionSuccess();
    return fail(app, count ? QStringLiteral("still shows ") + sel
                           : QStringLiteral("gives no answer while waiting for ") + sel +
                                 QStringLiteral(" to go"));
  }
  // Waits until `sel` can be pressed, then presses it.
  ::testing::AssertionResult click(TourApp& app, const QString& sel, int limitMs = kShort) {
    QJsonObject r;
    tour::waitUntil(
        [&] {
          r = app.ask(cmd({QStringLiteral("click"), sel}));
          return r["ok"].toBool() || !app.running();
        },
        limitMs);
    if (r["ok"].toBool()) return ::testing::AssertionSuccess();
    return fail(app, QStringLiteral("cannot press ") + sel + QStringLiteral(" (") +
                         r["error"].toString() + QStringLiteral("); shows: ") +
                         texts(app).join(QStringLiteral(" | ")));
  }
  // Presses `sel` once a press can reach it and types `text` where the press put the focus;
  // fails at once when the focus did not go into `sel`.
  ::testing::AssertionResult type(TourApp& app, const QString& sel, const QString& text) {
    QJsonObject r;
    tour::waitUntil(
        [&] {
          r = app.ask(cmd({QStringLiteral("type"), sel, text}));
          return r["ok"].toBool() || !app.running() ||
                 r["error"].toString().startsWith(QLatin1String("focus"));
        },
        kShort);
    if (r["ok"].toBool() && r["text"].toString() != text)
      return fail(app, QStringLiteral("typed \"") + text + QStringLiteral("\" into ") + sel +
                           QStringLiteral(", which shows \"") + r["text"].toString() +
                           QLatin1Char('"'));
    if (r["ok"].toBool()) return ::testing::AssertionSuccess();
    return fail(app, QStringLiteral("cannot type into ") + sel + QStringLiteral(" (") +
                         r["error"].toString() + QStringLiteral("); shows: ") +
                         texts(app).join(QStringLiteral(" | ")));
  }
  ::testing::AssertionResult key(TourApp& app, const QString& sel, const QString& keys) {
    if (app.ask(cmd({QStringLiteral("key"), sel, keys}))["ok"].toBool())
      return ::testing::AssertionSuccess();
    return fail(app, QStringLiteral("cannot send ") + keys + QStringLiteral(" to ") + sel);
  }

  QStringList texts(TourApp& app) {
    QStringList out;
    for (const auto& t : app.ask(cmd({QStringLiteral("texts")}))["texts"].toArray())
      out << t.toString();
    return out;
  }
  ::testing::AssertionResult showsText(TourApp& app, const QString& text, int limitMs = kShort) {
    if (tour::waitUntil([&] { return texts(app).contains(text) || !app.running(); }, limitMs) &&
        app.running())
      return ::testing::AssertionSuccess();
    return fail(app, QStringLiteral("does not show the text \"") + text +
                         QStringLiteral("\"; shows: ") + texts(app).join(QStringLiteral(" | ")));
  }

  QJsonArray rows(TourApp& app) { return app.ask(cmd({QStringLiteral("rows")}))["rows"].toArray(); }
  // Waits for a message row with `text` (and, when given, that sender name shown above it,
  // that part inside it); a row of one's own must not stay pending or failed.
  ::testing::AssertionResult showsRow(TourApp& app, const QString& text, int limitMs = kLong,
                                      const QString& part = {}) {
    const auto found = [&] {
      for (const auto& v : rows(app)) {
        const QJsonObject r = v.toObject();
        if (r["text"].toString() != text) continue;
        if (!part.isEmpty() && !r["parts"].toArray().contains(part)) continue;
        if (r["mark"].toString().isEmpty()) return true;
      }
      return false;
    };
    if (tour::waitUntil([&] { return found() || !app.running(); }, limitMs) && app.running())
      return ::testing::AssertionSuccess();
    QStringList shown;
    for (const auto& v : rows(app))
      shown << QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    return fail(app, QStringLiteral("shows no settled row \"") + text + QStringLiteral("\" ") +
                         part + QStringLiteral("; rows: ") + shown.join(QStringLiteral(" ")));
  }
  // The chat columns show the tour's chat space, and every column another chat space.
  ::testing::AssertionResult distinctColumns(TourApp& app) {
    QStringList names;
    for (const auto& w :
         app.ask(cmd({QStringLiteral("find"), QStringLiteral("ChatWidget")}))["widgets"].toArray())
      names << w.toObject()["text"].toString();
    if (!names.contains(kChat))
      return fail(app, QStringLiteral("no column shows ") + kChat + QStringLiteral("; columns: ") +
                           names.join(QStringLiteral(", ")));
    if (names.removeDuplicates() == 0) return ::testing::AssertionSuccess();
    return fail(
        app, QStringLiteral("a chat space fills two columns: ") + names.join(QStringLiteral(", ")));
  }

  // The introduction, page by page to the decision, then "Begin Chatting".
  void introduction(TourApp& app) {
    ASSERT_TRUE(sees(app, QStringLiteral("IntroWizardDialog"), kLong));
    shoot(app, "introduction");
    for (int page = 0; page < 10; ++page) {
      if (present(app, QStringLiteral("IntroBeginChatting"))) break;
      ASSERT_TRUE(click(app, QStringLiteral(":Next")));
    }
    shoot(app, "decision");
    ASSERT_TRUE(click(app, QStringLiteral("IntroBeginChatting")));
    ASSERT_TRUE(gone(app, QStringLiteral("IntroWizardDialog")));
    // A first start shows what is new.
    ASSERT_TRUE(click(app, QStringLiteral("ChangeLogGotIt")));
    ASSERT_TRUE(gone(app, QStringLiteral("ChangeLogGotIt")));
    shoot(app, "first-page");
    // Widened to chat in columns.
    ASSERT_TRUE(app.ask(cmd(
        {QStringLiteral("resize"), QStringLiteral("1100"), QStringLiteral("800")}))["ok"]
                    .toBool());
    ASSERT_TRUE(sees(app, QStringLiteral("ChatResponsivePage")));
  }

  // Opens the chat column's menu and picks `item`.
  void columnMenu(TourApp& app, const QString& item) {
    ASSERT_TRUE(click(app, kColumn + QStringLiteral(">header-more")));
    ASSERT_TRUE(click(app, QStringLiteral("StyledPopupMenuContent>:") + item));
  }

  // Types `text` into the chat column's composer and sends it. A blank composer that lost the
  // focus shows folded; a person opens it once, and it must stay open for the typing.
  void send(TourApp& app, const QString& text) {
    const QString keyboard = kColumn + QStringLiteral(">composer-keyboard");
    const QString field = kColumn + QStringLiteral(">composer-field");
    if (!tour::waitUntil([&] { return present(app, field) || present(app, keyboard); }, kShort))
      ASSERT_TRUE(fail(app, QStringLiteral("shows no composer")));
    if (!present(app, field)) ASSERT_TRUE(click(app, keyboard));
    const QJsonObject r = app.ask(cmd({QStringLiteral("type"), field, text}));
    if (!r["ok"].toBool()) {
      ASSERT_TRUE(fail(app, present(app, keyboard)
                                ? QStringLiteral("the composer folded as it was opened")
                                : QStringLiteral("cannot type into the composer (") +
                                      r["error"].toString() + QLatin1Char(')')));
    }
    ASSERT_TRUE(click(app, kColumn + QStringLiteral(">composer-send")));
  }

  // Sets the alias in the chat column's alias card.
  void alias(TourApp& app, const QString& name) {
    ASSERT_TRUE(sees(app, kColumn + QStringLiteral(">alias-field"), kLong));
    if (present(app, kColumn + QStringLiteral(">alias-option-input")))
      ASSERT_TRUE(click(app, kColumn + QStringLiteral(">alias-option-input")));
    ASSERT_TRUE(type(app, kColumn + QStringLiteral(">alias-field"), name));
    shoot(app, "alias");
    ASSERT_TRUE(click(app, kColumn + QStringLiteral(">alias-save")));
    ASSERT_TRUE(gone(app, kColumn + QStringLiteral(">alias-field")));
  }

  // Picks `path` in the file dialog that `button` of the attachment picker opens, writes
  // `caption` (when given) and sends.
  void attach(TourApp& app, const QString& button, const QString& path, const char* shot,
              const QString& caption = {}) {
    // The blank composer folds (and shows its attach button) when the focus leaves it: into
    // the field, then a press on a message.
    const auto shown = [&](const char* name) {
      return present(app, kColumn + QStringLiteral(">") + QLatin1String(name));
    };
    ASSERT_TRUE(tour::waitUntil([&] { return shown("attach-or-down") || shown("composer-field"); },
                                kShort));
    if (!shown("attach-or-down")) {
      ASSERT_TRUE(click(app, kColumn + QStringLiteral(">composer-field")));
      ASSERT_TRUE(
          app.ask(cmd({QStringLiteral("rowclick"), kHelloA, QStringLiteral("bubble")}))["ok"]
              .toBool());
    }
    ASSERT_TRUE(click(app, kColumn + QStringLiteral(">attach-or-down")));
    ASSERT_TRUE(sees(app, QStringLiteral("attachment-picker")));
    ASSERT_TRUE(click(app, QStringLiteral("attachment-picker>") + button));
    ASSERT_TRUE(type(app, QStringLiteral("fileNameEdit"), path));
    ASSERT_TRUE(key(app, QStringLiteral("fileNameEdit"), QStringLiteral("Return")));
    ASSERT_TRUE(gone(app, QStringLiteral("fileNameEdit")));
    ASSERT_TRUE(sees(app, QStringLiteral("attachment-picker>picker-tile")));
    if (!caption.isEmpty())
      ASSERT_TRUE(type(app, QStringLiteral("attachment-picker>picker-message"), caption));
    shoot(app, shot);
    ASSERT_TRUE(click(app, QStringLiteral("attachment-picker>picker-send")));
    ASSERT_TRUE(gone(app, QStringLiteral("attachment-picker"), kLong));
  }

  // A row of the column that holds `part` (an object name) showing `text` among its texts.
  ::testing::AssertionResult showsPart(TourApp& app, const QString& part, const QString& text,
                                       int limitMs = kLong) {
    const auto found = [&] {
      for (const auto& v : rows(app)) {
        const QJsonObject r = v.toObject();
        if (r["parts"].toArray().contains(part) &&
            (text.isEmpty() || r["texts"].toArray().contains(text)))
          return true;
      }
      return false;
    };
    if (tour::waitUntil([&] { return found() || !app.running(); }, limitMs) && app.running())
      return ::testing::AssertionSuccess();
    QStringList shown;
    for (const auto& v : rows(app))
      shown << QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    return fail(app, QStringLiteral("shows no row with ") + part + QStringLiteral(" \"") + text +
                         QStringLiteral("\"; rows: ") + shown.join(QStringLiteral(" ")));
  }

  // The shown row whose text is `text` (empty when there is none).
  QJsonObject row(TourApp& app, const QString& text) {
    for (const auto& v : rows(app))
      if (v.toObject()["text"].toString() == text) return v.toObject();
    return {};
  }
  // How many rows of the column show `text`.
  int rowCount(TourApp& app, const QString& text) {
    int n = 0;
    for (const auto& v : app.ask(cmd({QStringLiteral("rows"), kColumn}))["rows"].toArray())
      n += v.toObject()["text"].toString() == text;
    return n;
  }
  // How many message streams the program has had opened by a relay so far.
  static int streams(TourApp& app) { return app.logCount("headers total-count="); }
  // Waits until each program has had a stream opened by both relays of its pool since `before`
  // (its count then): the programs' own word that relays that came back empty know them again.
  // A message sent before that would find its recipient unknown to the relay.
  ::testing::AssertionResult relaysKnowBoth(int beforeA, int beforeB) {
    for (auto [app, before] : {std::pair{&a_, beforeA}, std::pair{&b_, beforeB}})
      if (!tour::waitUntil([&] { return streams(*app) >= before + 2 || !app->running(); }, kLong) ||
          !app->running())
        return fail(*app, QStringLiteral("no stream from the restarted relays"));
    return ::testing::AssertionSuccess();
  }
  // Waits until the row of `text` shows its attachment on its way to the relay.
  ::testing::AssertionResult showsSending(TourApp& app, const QString& text) {
    if (tour::waitUntil(
            [&] {
              return row(app, text)["texts"].toArray().contains(QStringLiteral("Sending...")) ||
                     !app.running();
            },
            kLong) &&
        app.running())
      return ::testing::AssertionSuccess();
    return fail(app, QStringLiteral("shows no upload of \"") + text +
                         QStringLiteral("\"; it shows ") +
                         QJsonDocument(row(app, text)).toJson(QJsonDocument::Compact));
  }
  // Waits until the row of `text` shows its send as failed.
  ::testing::AssertionResult showsFailed(TourApp& app, const QString& text) {
    const auto failed = [&] {
      const QJsonObject r = row(app, text);
      return r["mark"].toString() == QLatin1String("failed") ||
             r["texts"].toArray().contains(QStringLiteral("Transfer failed"));
    };
    if (tour::waitUntil([&] { return failed() || !app.running(); }, kLong) && app.running())
      return ::testing::AssertionSuccess();
    return fail(app, QStringLiteral("shows no failed row \"") + text +
                         QStringLiteral("\"; it shows ") +
                         QJsonDocument(row(app, text)).toJson(QJsonDocument::Compact));
  }
  // Taps the failed attachment row of `caption` and presses Retry in its sheet; the sheet goes
  // (by itself or by its Close) once the retried transfer is done.
  void retry(TourApp& app, const QString& caption) {
    if (!app.ask(cmd(
            {QStringLiteral("rowclick"), caption, QStringLiteral("attachment-content")}))["ok"]
             .toBool())
      ASSERT_TRUE(fail(app, QStringLiteral("cannot tap the row ") + caption));
    ASSERT_TRUE(sees(app, QStringLiteral("attachment-progress-sheet")));
    shoot(app, "send-failed-sheet");
    ASSERT_TRUE(click(app, QStringLiteral("attachment-progress-sheet>progress-retry")));
    ASSERT_TRUE(showsRow(app, caption));
    if (present(app, QStringLiteral("attachment-progress-sheet>progress-close")))
      ASSERT_TRUE(click(app, QStringLiteral("attachment-progress-sheet>progress-close")));
    ASSERT_TRUE(gone(app, QStringLiteral("attachment-progress-sheet"), kLong));
  }
  // `app`'s column shows exactly one row of the file sent with `caption`, holding `fileName`.
  ::testing::AssertionResult showsFileOnce(TourApp& app, const QString& caption,
                                           const QString& fileName) {
    if (::testing::AssertionResult r =
            showsRow(app, caption, kLong, QStringLiteral("attachment-file-row"));
        !r)
      return r;
    if (!row(app, caption)["texts"].toArray().contains(fileName))
      return fail(app, caption + QStringLiteral(" does not name ") + fileName);
    // Whatever came twice has come by now: the other side's next text went after it.
    if (const int n = rowCount(app, caption); n != 1)
      return fail(app, QStringLiteral("shows %1 rows of ").arg(n) + caption);
    return ::testing::AssertionSuccess();
  }

  // Every file of `app`'s own folders (home, configuration, data, cache, runtime, temporary)
  // that holds one of `texts` in the clear, with the text and what surrounds it.
  static QStringList clearTexts(TourApp& app, const QStringList& texts) {
    QStringList found;
    for (const char* sub : {"home", "config", "data-home", "cache", "runtime", "data", "tmp"}) {
      const QString root = app.folder(sub);
      QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories);
      while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!it.fileInfo().isFile() || !f.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = f.readAll();
        for (const QString& text : texts) {
          const qsizetype at = bytes.indexOf(text.toUtf8());
          if (at < 0) continue;
          QByteArray around =
              bytes.mid(std::max<qsizetype>(0, at - 80), text.toUtf8().size() + 160);
          around.replace('\n', ' ');
          found << QStringLiteral("%1/%2: \"%3\" in ...%4...")
                       .arg(app.name(), QDir(app.folder("")).relativeFilePath(path), text,
                            QString::fromUtf8(around));
        }
      }
    }
    return found;
  }

  // The steps.
  void createChatSpace() {
    ASSERT_TRUE(click(a_, QStringLiteral("AddChatSpaceButton")));
    ASSERT_TRUE(sees(a_, QStringLiteral("ChannelCreationWizardDialog")));
    shoot(a_, "wizard-open");
    ASSERT_TRUE(click(a_, QStringLiteral("WizardNewChatSpace")));
    ASSERT_TRUE(click(a_, QStringLiteral("TemplateButton")));
    for (int i = 0; i < 6 && !present(a_, QStringLiteral("WizardName")); ++i)
      ASSERT_TRUE(click(a_, QStringLiteral("ChannelCreationWizardDialog>:Next")));
    ASSERT_TRUE(type(a_, QStringLiteral("WizardName"), kChat));
    for (int i = 0; i < 6; ++i) {
      if (present(a_, QStringLiteral("ChannelCreationWizardDialog>:Finish"))) break;
      ASSERT_TRUE(click(a_, QStringLiteral("ChannelCreationWizardDialog>:Next")));
    }
    shoot(a_, "wizard-review");
    ASSERT_TRUE(click(a_, QStringLiteral("ChannelCreationWizardDialog>:Finish")));
    ASSERT_TRUE(gone(a_, QStringLiteral("ChannelCreationWizardDialog"), kLong));
    ASSERT_TRUE(sees(a_, kColumn, kLong));
  }

  void share(QString& copied) {
    columnMenu(a_, QStringLiteral("Share"));
    ASSERT_TRUE(sees(a_, QStringLiteral("ChannelShareW")));
    shoot(a_, "share-sheet");
    ASSERT_TRUE(click(a_, QStringLiteral("ChannelShareW>:Share")));
    ASSERT_TRUE(gone(a_, QStringLiteral("ChannelShareW"), kLong));
    ASSERT_TRUE(tour::waitUntil(
        [&] {
          copied = a_.ask(cmd({QStringLiteral("clipboard")}))["text"].toString();
          return !copied.isEmpty();
        },
        kShort))
        << "nothing was copied";
    std::printf("  copied: %s\n", qPrintable(copied));
  }

  void join(const QString& copied) {
    ASSERT_TRUE(click(b_, QStringLiteral("AddChatSpaceButton")));
    ASSERT_TRUE(sees(b_, QStringLiteral("WizardInviteCode")));
    ASSERT_TRUE(b_.ask(cmd({QStringLiteral("setclipboard"), copied}))["ok"].toBool());
    ASSERT_TRUE(click(b_, QStringLiteral("WizardInviteCode")));
    ASSERT_TRUE(key(b_, QStringLiteral("WizardInviteCode"), QStringLiteral("Ctrl+V")));
    shoot(b_, "invite-code");
    ASSERT_TRUE(click(b_, QStringLiteral("WizardAddChatSpace")));
    ASSERT_TRUE(sees(b_, QStringLiteral("invite-join"), kLong));
    shoot(b_, "invite-confirmation");
    ASSERT_TRUE(click(b_, QStringLiteral("invite-join")));
    ASSERT_TRUE(gone(b_, QStringLiteral("InviteConfirmationPage"), kLong));
    ASSERT_TRUE(sees(b_, kColumn, kLong));
  }

  // From a narrow window's chat page back to the list, where the chat space opens on a page.
  ::testing::AssertionResult openFromList(TourApp& app) {
    for (auto check :
         {std::function([&] { return sees(app, QStringLiteral("ChatPage")); }),
          std::function([&] { return click(app, QStringLiteral("AppBarBack")); }),
          std::function([&] { return click(app, QStringLiteral(":") + kChat); }),
          std::function([&] { return sees(app, QStringLiteral("ChatPage>") + kColumn); })})
      if (::testing::AssertionResult r = check(); !r) return r;
    return ::testing::AssertionSuccess();
  }

  void narrowThenWide() {
    ASSERT_TRUE(
        a_.ask(cmd({QStringLiteral("resize"), QStringLiteral("420"), QStringLiteral("800")}))["ok"]
            .toBool());
    ASSERT_TRUE(openFromList(a_));
    ASSERT_TRUE(showsRow(a_, kHelloA, kShort));
    ASSERT_TRUE(showsRow(a_, kHelloB, kShort));
    shoot(a_, "narrow-chat-page");
    ASSERT_TRUE(click(a_, QStringLiteral("AppBarBack")));
    ASSERT_TRUE(sees(a_, QStringLiteral(":") + kChat));
    shoot(a_, "narrow-list");
    ASSERT_TRUE(
        a_.ask(cmd({QStringLiteral("resize"), QStringLiteral("1100"), QStringLiteral("800")}))["ok"]
            .toBool());
    ASSERT_TRUE(sees(a_, QStringLiteral("ChatResponsivePage")));
    ASSERT_TRUE(sees(a_, kColumn));
    EXPECT_TRUE(distinctColumns(a_));
    shoot(a_, "wide-again");
  }

  // Presses the first of `sels` that is shown.
  ::testing::AssertionResult clickFirstShown(TourApp& app, std::initializer_list<QString> sels) {
    for (const QString& sel : sels)
      if (present(app, sel)) return click(app, sel);
    return fail(app,
                QStringLiteral("shows none of ") + QStringList(sels).join(QStringLiteral(", ")));
  }

  void relayPageAndGrowingSheet() {
    ASSERT_TRUE(
        b_.ask(cmd({QStringLiteral("resize"), QStringLiteral("500"), QStringLiteral("800")}))["ok"]
            .toBool());
    ASSERT_TRUE(sees(b_, QStringLiteral("ChatPage")));
    ASSERT_TRUE(click(b_, QStringLiteral("AppBarBack")));
    // The relay page from the list, and the pool's details.
    ASSERT_TRUE(click(b_, QStringLiteral("RelaySyncSpinnerW")));
    if (present(b_, QStringLiteral("ViewRelaysButton")))
      ASSERT_TRUE(click(b_, QStringLiteral("ViewRelaysButton")));
    ASSERT_TRUE(sees(b_, QStringLiteral("RelayListPage")));
    ASSERT_TRUE(click(b_, QStringLiteral("RelayTab_POOLS")));
    shoot(b_, "relay-page-pools");
    ASSERT_TRUE(click(b_, QStringLiteral("RelayPoolMenuButton")));
    ASSERT_TRUE(click(b_, QStringLiteral("StyledPopupMenuContent>:View")));
    ASSERT_TRUE(showsText(b_, QStringLiteral("Relay Mode")));
    ASSERT_TRUE(
        showsText(b_, QStringLiteral("127.0.0.1:%1").arg(relays_.port(QStringLiteral("relay1")))));
    shoot(b_, "pool-details");
    ASSERT_TRUE(clickFirstShown(
        b_, {QStringLiteral("pool-popup-close"), QStringLiteral("RelayPanelClose")}));
    ASSERT_TRUE(clickFirstShown(
        b_, {QStringLiteral("RelayListPage>AppBarBack"), QStringLiteral("RelayListClose"),
             QStringLiteral("RelayListPage>:Back")}));
    // The chat space's sheet that grows: "Delete All Messages" opens its confirmation, whose
    // buttons must be reachable.
    ASSERT_TRUE(click(b_, QStringLiteral(":") + kChat));
    ASSERT_TRUE(sees(b_, QStringLiteral("ChatPage>") + kColumn));
    columnMenu(b_, QStringLiteral("Messages"));
    ASSERT_TRUE(click(b_, QStringLiteral("messages-delete-all")));
    ASSERT_TRUE(sees(b_, QStringLiteral("delete-confirm")));
    shoot(b_, "messages-sheet-grown");
    // Once the confirmation has opened (a person waits for it), both its buttons can be pressed.
    for (const char* control : {"delete-confirm-button", "delete-cancel"}) {
      QJsonObject w;
      const bool reached = tour::waitUntil(
          [&] {
            w = b_.ask(cmd({QStringLiteral("find"), QLatin1String(control)}))["widgets"]
                    .toArray()
                    .at(0)
                    .toObject();
            return w["clickable"].toBool();
          },
          kShort);
      EXPECT_TRUE(reached) << control << " cannot be reached at 500x800: "
                           << QJsonDocument(w).toJson().toStdString();
    }
    ASSERT_TRUE(click(b_, QStringLiteral("delete-cancel")));
    ASSERT_TRUE(gone(b_, QStringLiteral("delete-cancel")));
    ASSERT_TRUE(click(b_, QStringLiteral("MessagesSheetW>:Cancel")));
    ASSERT_TRUE(gone(b_, QStringLiteral("MessagesSheetW")));
  }

  // The failure paths. Each goes on from where the one before left both windows and the relays
  // (`goOn`), so that one that fails still lets the next show what it finds.

  // An upload that fails because its relays stop on the way, then Retry: the other side shows
  // the file once.
  void uploadCutOffByRelays() {
    TOUR_PART(attach(a_, QStringLiteral("add-files"), bigFile_, "big-file-picked", kRetryCaption));
    // The relays hold the upload: it is on its way when they go down.
    ASSERT_TRUE(showsSending(a_, kRetryCaption));
    const int streamsA = streams(a_), streamsB = streams(b_);
    relays_.kill();
    ASSERT_TRUE(showsFailed(a_, kRetryCaption));
    shoot(a_, "upload-failed");
    {
      const QString error = relays_.start(++relayRound_);
      ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }
    ASSERT_TRUE(relaysKnowBoth(streamsA, streamsB));
    TOUR_PART(send(b_, kBackOnline));
    ASSERT_TRUE(showsRow(a_, kBackOnline));
    TOUR_PART(retry(a_, kRetryCaption));
    ASSERT_TRUE(showsFileOnce(b_, kRetryCaption, QFileInfo(bigFile_).fileName()));
    // Whatever would come twice has come once the next text is there.
    TOUR_PART(send(a_, kAfterRetry));
    ASSERT_TRUE(showsRow(b_, kAfterRetry));
    ASSERT_TRUE(showsFileOnce(b_, kRetryCaption, QFileInfo(bigFile_).fileName()));
    ASSERT_TRUE(alive());
    shoot(a_, "retried");
    shoot(b_, "retried");
  }

  // A send cut off by closing the window, then the app started again: the failed bubble is
  // there, and its Retry delivers.
  void sendCutOffByClose() {
    int streamsA = streams(a_), streamsB = streams(b_);
    relays_.stop();
    {
      const QString error = relays_.start(++relayRound_, /*holdUploads=*/true);
      ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }
    ASSERT_TRUE(relaysKnowBoth(streamsA, streamsB));
    TOUR_PART(send(b_, kReady));
    ASSERT_TRUE(showsRow(a_, kReady));
    TOUR_PART(attach(a_, QStringLiteral("add-files"), cutFile_, "cut-file-picked", kCutCaption));
    ASSERT_TRUE(showsSending(a_, kCutCaption));
    ASSERT_TRUE(a_.closeAndWait()) << a_.faults().toStdString();
    EXPECT_TRUE(a_.faults().isEmpty()) << a_.faults().toStdString();
    // Relays that let uploads through when Alice comes back (killed: a stop would first let
    // whatever they still hold finish).
    streamsB = streams(b_);
    relays_.kill();
    {
      const QString error = relays_.start(++relayRound_);
      ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }
    ASSERT_TRUE(a_.start(relays_.portsForApps())) << a_.faults().toStdString();
    ASSERT_TRUE(relaysKnowBoth(0, streamsB));
    if (!tour::waitUntil([&] { return present(a_, kColumn); }, kLong))
      ASSERT_TRUE(click(a_, QStringLiteral(":") + kChat));
    ASSERT_TRUE(showsFailed(a_, kCutCaption));
    shoot(a_, "cut-send-after-restart");
    TOUR_PART(send(b_, kWelcomeBack));
    ASSERT_TRUE(showsRow(a_, kWelcomeBack));
    TOUR_PART(retry(a_, kCutCaption));
    ASSERT_TRUE(showsFileOnce(b_, kCutCaption, QFileInfo(cutFile_).fileName()));
    ASSERT_TRUE(alive());
  }

  // A worker killed while its window is not the active one: a new one comes, the window is
  // filled again and the next message shows, with nothing pressed in that window.
  void workerKilledWhileInactive() {
    {
      const QJsonObject away = b_.ask(cmd({QStringLiteral("deactivate")}));
      ASSERT_TRUE(away["ok"].toBool())
          << "bruno's program stays active: " << QJsonDocument(away).toJson().toStdString();
      QStringList before;
      for (const auto& v : b_.ask(cmd({QStringLiteral("rows"), kColumn}))["rows"].toArray())
        before << v.toObject()["text"].toString();
      // The newest rows, which the column shows again once it is filled anew.
      before = before.mid(0, 3);
      if (before.isEmpty()) ASSERT_TRUE(fail(b_, QStringLiteral("shows no rows before the kill")));
      const qint64 worker = b_.workerPid();
      ASSERT_GT(worker, 0) << "bruno's program has no worker";
      ASSERT_EQ(::kill(static_cast<pid_t>(worker), SIGKILL), 0);
      // Nothing here presses or activates bruno's window: it stays as a person left it.
      const bool replaced = tour::waitUntil(
          [&] {
            const qint64 now = b_.workerPid();
            return (now > 0 && now != worker) || !b_.running();
          },
          kLong);
      if (!replaced || !b_.running())
        ASSERT_TRUE(fail(b_, QStringLiteral("no new worker after the kill")));
      TOUR_PART(send(a_, kAfterKill));
      ASSERT_TRUE(showsRow(b_, kAfterKill));
      for (const QString& text : before)
        EXPECT_TRUE(showsRow(b_, text, kShort)) << "not shown again after the worker's kill";
      const QJsonObject still = b_.ask(cmd({QStringLiteral("size")}));
      EXPECT_FALSE(still["appActive"].toBool()) << "bruno's window became active in the step";
    }
    ASSERT_TRUE(alive());
    shoot(b_, "worker-replaced");
  }

  // Both programs running, nothing left open, relays up that let uploads through.
  void goOn() {
    if (!relays_.allRunning()) {
      relays_.stop();
      const QString error = relays_.start(++relayRound_);
      ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }
    for (TourApp* app : {&a_, &b_}) {
      if (!app->running())
        ASSERT_TRUE(app->start(relays_.portsForApps())) << app->faults().toStdString();
      app->ask(cmd({QStringLiteral("key"), QString(), QStringLiteral("Escape")}));
    }
  }

  static inline const QString kChat = QStringLiteral("Climbing");
  static inline const QString kColumn = QStringLiteral("ChatWidget:Climbing");
  static inline const QString kHelloA = QStringLiteral("hello from Alice");
  static inline const QString kHelloB = QStringLiteral("hi Alice, Bruno here");
  static inline const QString kAliasA = QStringLiteral("Alice Quennell");
  static inline const QString kAliasB = QStringLiteral("Bruno Vartanek");
  static inline const QString kNotesCaption = QStringLiteral("what to pack for Saturday");
  static inline const QString kRetryCaption = QStringLiteral("the ropes inventory, all of it");
  static inline const QString kCutCaption = QStringLiteral("route topos before you leave");
  static inline const QString kAfterKill = QStringLiteral("are you back, Bruno?");
  static inline const QString kBackOnline = QStringLiteral("relays are back, try again");
  static inline const QString kAfterRetry = QStringLiteral("did the ropes file come once?");
  static inline const QString kReady = QStringLiteral("ready for the topos");
  static inline const QString kWelcomeBack = QStringLiteral("welcome back, Alice");
  // Turns of two messages each way after the relays started their numbering over.
  static constexpr int kNumberingTurns = 3;
  static constexpr int kBigFileMiB = 6;
  QTemporaryDir dir_;
  tour::SeedRelays relays_;
  TourApp a_, b_;
  QString shots_, step_;
  int stepNo_ = 0;
  int relayRound_ = 0;
  // The large files whose sends are cut off, and the texts sent after the relays' restart.
  QString bigFile_, cutFile_;
  QStringList sent_;
  QElapsedTimer clock_;
};

TEST_F(AppTour, TwoNewUsersChatAcrossARestart) {
  ASSERT_TRUE(dir_.isValid());
  ASSERT_TRUE(relays_.read()) << "no seed relays in " << VORNEL_TOUR_SEED_RELAYS;
  // A 64x48 picture and a small file to send.
  const QString picture = dir_.filePath(QStringLiteral("wide.png"));
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(QColor(30, 120, 200));
  ASSERT_TRUE(image.save(picture));
  const QString file = dir_.filePath(QStringLiteral("notes.txt"));
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("packing list: rope, chalk, shoes\n");
  }
  // Files large enough that their upload is still on its way when it is cut off.
  bigFile_ = dir_.filePath(QStringLiteral("ropes-inventory.bin"));
  cutFile_ = dir_.filePath(QStringLiteral("route-topos.bin"));
  for (const QString& path : {bigFile_, cutFile_}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray block(1 << 20, '\0');
    for (int mb = 0; mb < kBigFileMiB; ++mb) {
      for (qsizetype i = 0; i < block.size(); i += 4) {
        const quint32 word = QRandomGenerator::global()->generate();
        std::memcpy(block.data() + i, &word, 4);
      }
      f.write(block);
    }
  }

  step("start");
  {
    const QString error = relays_.start(++relayRound_);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  }
  ASSERT_TRUE(a_.start(relays_.portsForApps())) << a_.faults().toStdString();
  ASSERT_TRUE(b_.start(relays_.portsForApps())) << b_.faults().toStdString();

  step("introduction");
  TOUR_PART(introduction(a_));
  TOUR_PART(introduction(b_));
  ASSERT_TRUE(alive());
  shoot(a_, "columns");
  shoot(b_, "columns");

  step("wizard creates a chat space");
  TOUR_PART(createChatSpace());
  ASSERT_TRUE(alive());
  shoot(a_, "created");

  step("alias");
  TOUR_PART(alias(a_, kAliasA));

  step("share sheet");
  QString copied;
  TOUR_PART(share(copied));
  ASSERT_TRUE(alive());

  step("second user joins by the pasted invite");
  TOUR_PART(join(copied));
  TOUR_PART(alias(b_, kAliasB));
  ASSERT_TRUE(alive());
  shoot(b_, "joined");

  step("texts both ways");
  TOUR_PART(send(a_, kHelloA));
  ASSERT_TRUE(showsRow(b_, kHelloA));
  TOUR_PART(send(b_, kHelloB));
  ASSERT_TRUE(showsRow(a_, kHelloB));
  ASSERT_TRUE(showsRow(a_, kHelloA));
  ASSERT_TRUE(showsRow(b_, kHelloB));
  shoot(a_, "texts");
  shoot(b_, "texts");

  step("reaction");
  ASSERT_TRUE(
      b_.ask(cmd({QStringLiteral("rowclick"), kHelloA, QStringLiteral("bar")}))["ok"].toBool());
  ASSERT_TRUE(click(b_, QStringLiteral("quick-emoji")));
  ASSERT_TRUE(showsRow(a_, kHelloA, kLong, QStringLiteral("reactions-strip")));
  ASSERT_TRUE(showsRow(b_, kHelloA, kLong, QStringLiteral("reactions-strip")));
  shoot(a_, "reaction");

  step("picture and file");
  TOUR_PART(attach(a_, QStringLiteral("add-images"), picture, "picture-picked"));
  TOUR_PART(attach(a_, QStringLiteral("add-files"), file, "file-picked", kNotesCaption));
  ASSERT_TRUE(showsPart(b_, QStringLiteral("attachment-tile"), {}));
  ASSERT_TRUE(showsFileOnce(b_, kNotesCaption, QStringLiteral("notes.txt")));
  ASSERT_TRUE(alive());
  shoot(a_, "attachments");
  shoot(b_, "attachments");

  // These two steps go on to the restart when they fail: what follows does not rest on them.
  step("narrow then wide");
  narrowThenWide();
  ASSERT_TRUE(alive());

  step("relay page and a growing sheet at 500x800");
  relayPageAndGrowingSheet();
  ASSERT_TRUE(alive());
  for (TourApp* app : {&a_, &b_}) {
    // Whatever is still open closes as a person's Escape closes it.
    app->ask(cmd({QStringLiteral("key"), QString(), QStringLiteral("Escape")}));
    app->ask(cmd({QStringLiteral("resize"), QStringLiteral("1100"), QStringLiteral("800")}));
  }

  step("both apps closed, relays restarted empty");
  ASSERT_TRUE(a_.closeAndWait()) << a_.faults().toStdString();
  ASSERT_TRUE(b_.closeAndWait()) << b_.faults().toStdString();
  EXPECT_TRUE(a_.faults().isEmpty()) << a_.faults().toStdString();
  EXPECT_TRUE(b_.faults().isEmpty()) << b_.faults().toStdString();
  relays_.stop();
  // From here on the relays hold every upload until they stop, for the cut-off sends below.
  {
    const QString error = relays_.start(++relayRound_, /*holdUploads=*/true);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  }
  ASSERT_TRUE(a_.start(relays_.portsForApps())) << a_.faults().toStdString();
  ASSERT_TRUE(b_.start(relays_.portsForApps())) << b_.faults().toStdString();

  step("everything still shown");
  for (TourApp* app : {&a_, &b_}) {
    ASSERT_TRUE(sees(*app, QStringLiteral("AddChatSpaceButton"), kLong));
    // A wide window brings its columns back by itself: only a window that shows none opens
    // the chat space from its list (a press while the columns are still being laid out would
    // land on whatever lies there then).
    const bool column = tour::waitUntil([&] { return present(*app, kColumn); }, 5000);
    if (!column) ASSERT_TRUE(click(*app, QStringLiteral(":") + kChat));
    ASSERT_TRUE(showsRow(*app, kHelloA));
    ASSERT_TRUE(showsRow(*app, kHelloB));
    ASSERT_TRUE(showsRow(*app, kHelloA, kLong, QStringLiteral("reactions-strip")));
    // Nothing shown twice in the column, and no chat space in two columns.
    for (const QString& text : {kHelloA, kHelloB}) {
      int shown = 0;
      for (const auto& v : app->ask(cmd({QStringLiteral("rows"), kColumn}))["rows"].toArray())
        shown += v.toObject()["text"].toString() == text;
      EXPECT_EQ(shown, 1) << text.toStdString() << " in " << app->name().toStdString();
    }
    EXPECT_TRUE(distinctColumns(*app));
    ASSERT_TRUE(showsPart(*app, QStringLiteral("attachment-tile"), {}));
    ASSERT_TRUE(
        showsPart(*app, QStringLiteral("attachment-file-row"), QStringLiteral("notes.txt")));
  }
  shoot(a_, "restarted");
  shoot(b_, "restarted");

  // The relays number from 1 again, over numbers each side already stored from them: enough
  // messages each way, in turns, that new numbers fall on stored ones on both sides.
  step("messages each way over relay numbers already used");
  for (int turn = 0; turn < kNumberingTurns; ++turn)
    for (TourApp* from : {&b_, &a_})
      for (int i = 0; i < 2; ++i) {
        const QString text =
            QStringLiteral("%1 after the restart, %2.%3")
                .arg(from == &a_ ? QStringLiteral("Alice") : QStringLiteral("Bruno"))
                .arg(turn + 1)
                .arg(i + 1);
        sent_ << text;
        TOUR_PART(send(*from, text));
        ASSERT_TRUE(showsRow(from == &a_ ? b_ : a_, text));
      }
  for (TourApp* app : {&a_, &b_})
    for (const QString& text : sent_) EXPECT_EQ(rowCount(*app, text), 1) << text.toStdString();
  shoot(a_, "after-restart");
  shoot(b_, "after-restart");

  step("an upload cut off by its relays stopping, then Retry");
  uploadCutOffByRelays();
  goOn();

  step("a send cut off by closing the window, then Retry after a restart");
  sendCutOffByClose();
  goOn();

  step("a worker killed while its window is inactive");
  workerKilledWhileInactive();
  goOn();

  step("both apps closed");
  ASSERT_TRUE(a_.closeAndWait()) << a_.faults().toStdString();
  ASSERT_TRUE(b_.closeAndWait()) << b_.faults().toStdString();
  EXPECT_TRUE(a_.faults().isEmpty()) << a_.faults().toStdString();
  EXPECT_TRUE(b_.faults().isEmpty()) << b_.faults().toStdString();

  step("nothing typed or sent is in the clear in either user's files");
  {
    QStringList typed{kChat,
                      kAliasA,
                      kAliasB,
                      kHelloA,
                      kHelloB,
                      kNotesCaption,
                      kRetryCaption,
                      kCutCaption,
                      kAfterKill,
                      copied,
                      QStringLiteral("wide.png"),
                      QStringLiteral("notes.txt"),
                      QFileInfo(bigFile_).fileName(),
                      QFileInfo(cutFile_).fileName(),
                      kBackOnline,
                      kAfterRetry,
                      kReady,
                      kWelcomeBack};
    typed << sent_;
    typed.removeAll(QString());
    for (TourApp* app : {&a_, &b_}) {
      const QStringList found = clearTexts(*app, typed);
      EXPECT_TRUE(found.isEmpty()) << found.join(QStringLiteral("\n")).toStdString();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  // Every step passed, but a leak check died without a verdict: not a pass (CI's runner,
  // tests/ci/lsan_tracer_retry, runs the tour once more on these lines).
  if (failed == 0 && !leakCheckCrashes.isEmpty()) {
    std::printf("tour: a leak checker crashed at a program's exit, so no leak was checked\n%s",
                leakCheckCrashes.constData());
    return 1;
  }
  return failed;
}
