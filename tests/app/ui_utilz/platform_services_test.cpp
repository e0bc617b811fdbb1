/*
 * Checks how the service registry is filled and what the desktop URL opener agrees to open.
 * registerPlatformServices completes a registry in place: services already set are kept, and its
 * entries list each kind with a supported flag. The opener gets its launch step as a callback, so
 * the tests count what would be launched and nothing leaves the process.
 */
#include "app/ui_utilz/platform_services.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "tests/app/ui_utilz/fake_platform_services.h"

namespace {

// The list is compared by position, so a new kind has to be added here at the place where it is
// registered. The picker is set before registration to show that it is not replaced.
TEST(PlatformServices, EntriesInTheHostsOrderWithTheUnsupportedOnes) {
  PlatformServices registry;
  registry.filePicker = std::make_shared<vornel_test::FakeFilePicker>();
  registerPlatformServices(registry);
  using K = PlatformServiceKind;
  const std::vector<std::pair<K, bool>> expected{
      {K::appBadge, false},           {K::appLinks, true},          {K::audioSession, true},
      {K::cryptoAcceleration, false}, {K::filePicker, true},        {K::fileSelector, true},
      {K::pushMessagingCore, false},  {K::pushMessaging, false},    {K::localNotifications, true},
      {K::photoGallery, false},       {K::videoPlayerMedia, false}, {K::videoPlayer, true},
      {K::packageInfo, true},         {K::standardPaths, true},     {K::screenInfo, true},
      {K::shareSheet, true},          {K::preferences, true},       {K::urlLauncher, true},
      {K::keepAwake, false},          {K::windowManager, true}};
  // A wrong size stops the test here, before the loop indexes entries by the expected count.
  ASSERT_EQ(registry.entries().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(registry.entries()[i].kind, expected[i].first) << i;
    EXPECT_EQ(registry.entries()[i].supported, expected[i].second) << i;
  }
  EXPECT_FALSE(registry.isSupported(K::appBadge));
  EXPECT_TRUE(registry.isSupported(K::urlLauncher));
  // A service a test put in stays; the rest get the desktop's.
  EXPECT_NE(dynamic_cast<vornel_test::FakeFilePicker*>(registry.filePicker.get()), nullptr);
  EXPECT_NE(registry.urlOpener, nullptr);
  EXPECT_NE(registry.shareSheet, nullptr);
  EXPECT_TRUE(static_cast<bool>(registry.videoPlayer));
}

// The callback is reached for accepted items and not for refused ones, so the count of opened URLs
// proves both.
TEST(DesktopUrlOpener, OpensOnlySafeLinksAndFilesThatCannotRun) {
  std::vector<QUrl> opened;
  DesktopUrlOpener opener([&](const QUrl& u) {
    opened.push_back(u);
    return true;
  });
  for (const char* link :
       {"https://example.org/a", "http://example.org", "mailto:a@example.org", "tel:+4912345"})
    EXPECT_TRUE(opener.openUrl(QUrl(QString::fromLatin1(link)))) << link;
  for (const char* link :
       {"file:///bin/sh", "javascript:alert(1)", "com.vornel://qex/invite", "smb://host/share", ""})
    EXPECT_FALSE(opener.openUrl(QUrl(QString::fromLatin1(link)))) << link;
  EXPECT_EQ(opened.size(), 4u);

  QTemporaryDir dir;
  // The file is closed before its name is returned, so the opener finds the full content and the
  // final permissions on disk.
  auto write = [&](const QString& name, const QByteArray& body, bool exec = false) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(body);
    f.close();
    if (exec) f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return f.fileName();
  };
  EXPECT_TRUE(opener.openFile(write("photo.txt", "hello")));
  // Refused although the executable bit is not set; "tool" below is the opposite case, with a
  // harmless name but the bit set.
  EXPECT_FALSE(opener.openFile(write("run.sh", "#!/bin/sh\necho hi\n")));
  EXPECT_FALSE(opener.openFile(write("app.desktop", "[Desktop Entry]\nExec=sh\n")));
  EXPECT_FALSE(opener.openFile(write("tool", "binary", true)));
  // The last suffix counts, not the ".txt" before it.
  EXPECT_FALSE(opener.openFile(write("notes.txt.sh", "#!/bin/sh\n")));
  EXPECT_FALSE(opener.openFile(dir.filePath("missing.txt")));
  // Four links and photo.txt.
  EXPECT_EQ(opened.size(), 5u);
}

}  // namespace
