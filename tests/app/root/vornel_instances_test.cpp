// The host program on a data folder, as a user starts it: a second start on the folder of a
// running instance hands its link over and ends with status 0, and the running instance takes it
// as a warm link; a start on another folder runs an instance of its own.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include "app/bloc/app_links_state.h"
#include "app/utilz/app_links_service.h"
#include "core/qlog_capture.h"

namespace {

#ifdef VORNEL_BGWORKER_PATH
// `vornel` builds into the folder of `bgworker`.
QString instancesVornelPath() {
  return QFileInfo(QStringLiteral(VORNEL_BGWORKER_PATH)).dir().filePath(QStringLiteral("vornel"));
}

TEST(VornelInstances, SecondStartHandsItsLinkOverAndAnotherFolderRunsItsOwn) {
  const QString vornel = instancesVornelPath();
  if (!QFileInfo(vornel).isExecutable()) GTEST_SKIP() << "the vornel program is not built";
  QTemporaryDir runtime, config, folderA, folderB;
  qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  vornel_test::QlogCapture log;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

  // The instance on folder A: its link service and the application's link state.
  AppLinksState& links = AppLinksState::instance();
  links.reset();
  AppLinksService running(std::nullopt);
  ASSERT_TRUE(running.listen(folderA.path()));
  links.setupAppLinks(running);

  QProcess second;
  second.setProcessEnvironment(env);
  second.start(vornel, {QStringLiteral("--dataDir=") + folderA.path(),
                        QStringLiteral("com.vornel://qex/relay")});
  ASSERT_TRUE(second.waitForStarted(10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 60000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return links.pendingDeepLink.has_value(); }, 10000));
  EXPECT_EQ(links.pendingDeepLink->page, QStringLiteral("relay"));
  EXPECT_TRUE(log.contains("[ALS] App link received (warm): com.vornel://qex/relay"));

  // Folder B has no instance: the start runs its own, which then answers on B's socket.
  QProcess other;
  other.setProcessEnvironment(env);
  other.start(vornel, {QStringLiteral("--dataDir=") + folderB.path()});
  ASSERT_TRUE(other.waitForStarted(10000));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return other.state() == QProcess::NotRunning ||
               AppLinksService::forwardToRunningInstance(folderB.path(), std::nullopt);
      },
      60000));
  EXPECT_EQ(other.state(), QProcess::Running) << other.readAllStandardError().toStdString();
  other.kill();
  other.waitForFinished(10000);
  links.reset();
  qunsetenv("XDG_RUNTIME_DIR");
}
#endif

}  // namespace
