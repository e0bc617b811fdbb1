// The attachment viewer over the fake background port: which images are fetched when it opens
// and on each page change, failed and undecodable pages, the page indicator, the zoom limits and
// the decode at the window's width.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "app/widgetz/attachment_viewer_w.h"
#include "app/widgetz/navigator.h"
#include "core/async/detached.h"
#include "tests/app/widget_chatz/attachment_test_support.h"

using attach_test::images;
using attach_test::meta;
using vornel_test::pumpEvents;

namespace {

class AttachmentViewerTest : public attach_test::AttachmentFixture {
 public:
  std::vector<std::string> fetched() {
    pumpEvents();
    std::vector<std::string> out;
    for (const auto& c : worker().commandsOf("LoadAttachmentFileCmd"))
      out.push_back(LoadAttachmentFileCmd::fromMap(c).file);
    return out;
  }
};

TEST_F(AttachmentViewerTest, FetchesThePageAndItsNeighboursOnly) {
  AttachmentViewerW viewer(channel, images(5), 0);
  viewer.resize(600, 400);
  EXPECT_EQ(fetched(), (std::vector<std::string>{"i0", "i1"}));
  EXPECT_TRUE(viewer.pageIndicatorShown());
  viewer.onPageChanged(1);
  EXPECT_EQ(fetched(), (std::vector<std::string>{"i0", "i1", "i2"}));
  viewer.onPageChanged(2);
  EXPECT_EQ(fetched(), (std::vector<std::string>{"i0", "i1", "i2", "i3"}));
  // One fetch per file at a time.
  startDetached(viewer.loadImage(2), {});
  EXPECT_EQ(fetched().size(), 4u);
}

TEST_F(AttachmentViewerTest, PagesWithoutAnImage) {
  AttachmentViewerW single(channel, images(1), 0);
  single.resize(600, 400);
  EXPECT_FALSE(single.pageIndicatorShown());
  EXPECT_EQ(single.pageText(), "spinner");
  answerFile(std::nullopt);
  EXPECT_EQ(single.errorOf("i0"), "Failed to load image");
  EXPECT_TRUE(single.pageText().contains("Failed to load image"));
  auto* retry = single.findChild<QPushButton*>("viewer-retry");
  ASSERT_TRUE(retry && retry->isVisibleTo(&single));
  retry->click();
  EXPECT_EQ(fetched().size(), 2u);
  answerFile(attach_test::pngBytes(4000, 2000));
  EXPECT_EQ(single.pageText(), "image");
  // Decoded no wider than the window in physical pixels.
  EXPECT_LE(single.page()->image().width(), int(600 * single.devicePixelRatioF()));

  const struct {
    AttachmentMeta m;
    const char* text;
  } broken[] = {{meta("h", "IMG.HEIC", "image/heic", 10),
                 "This HEIC/HEIF image cannot be displayed on this platform"},
                {meta("j", "x.jpg", "image/jpeg", 10), "Failed to display image"}};
  for (const auto& c : broken) {
    AttachmentViewerW viewer(channel, {c.m}, 0);
    answerFile(
        QByteArray("\x00\x00\x00\x18"
                   "ftypheic not really",
                   23));
    EXPECT_TRUE(viewer.pageText().contains(c.text)) << c.text;
    EXPECT_FALSE(viewer.findChild<QPushButton*>("viewer-retry")->isVisibleTo(&viewer));
  }
}

// Opened over a page whose field has the focus, as a thumbnail opens it: the viewer takes the
// focus, so Escape (sent to whatever has the focus) closes it.
TEST_F(AttachmentViewerTest, TakesTheFocusWhenShownAndClosesOnEscape) {
  Navigator nav(nullptr, &clock);
  nav.resize(600, 400);
  auto* field = new QLineEdit;
  nav.push(Route::instant([field] { return field; }, RouteSettings{QStringLiteral("/chat"), {}}));
  nav.show();
  QApplication::setActiveWindow(&nav);
  field->setFocus();
  pumpEvents();
  ASSERT_EQ(QApplication::focusWidget(), field);
  const auto all = images(2);
  nav.push(Route::modal([this, all] { return new AttachmentViewerW(channel, all, 0); },
                        RouteSettings{QStringLiteral("/attachment_viewer"), {}},
                        QColor(Qt::black), false, true));
  pumpEvents();
  QWidget* focused = QApplication::focusWidget();
  ASSERT_TRUE(focused);
  EXPECT_TRUE(qobject_cast<AttachmentViewerW*>(focused)) << focused->metaObject()->className();
  QTest::keyClick(focused, Qt::Key_Escape);
  pumpEvents();
  EXPECT_EQ(nav.current()->settings().name, QStringLiteral("/chat"));
  for (auto* viewer : nav.findChildren<AttachmentViewerW*>()) EXPECT_FALSE(viewer->isVisible());
}

TEST_F(AttachmentViewerTest, ZoomStopsBetweenContainedAndThreeTimesCovered) {
  AttachmentViewerPageW page;
  page.resize(400, 400);
  page.setImage(QImage(800, 200, QImage::Format_RGB32));
  EXPECT_DOUBLE_EQ(page.containedScale(), 0.5);
  EXPECT_DOUBLE_EQ(page.coveredScale(), 2.0);
  page.zoomTo(100);
  EXPECT_DOUBLE_EQ(page.scale(), 6.0);
  page.zoomTo(0.01);
  EXPECT_DOUBLE_EQ(page.scale(), 0.5);
}

}  // namespace
