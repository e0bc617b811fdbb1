// The attachment viewer over the fake background port: which images are fetched when it opens
// and on each page change, failed and undecodable pages, the page indicator, the zoom limits and
// the decode at the window's width.
#include <gtest/gtest.h>

#include <QtWidgets/QPushButton>

#include "app/widgetz/attachment_viewer_w.h"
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
