// The image export options card and its settings functions, and the attachment type chip, the
// error badge and the "Preview unavailable" dialog.
#include <gtest/gtest.h>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include "app/bloc/app_state.h"
#include "app/widgetz/attachment_type_chip.h"
#include "app/widgetz/image_export_options_card_w.h"
#include "tests/app/widgetz/kit_test_support.h"

namespace {

using M = MediaImageExportMode;
using R = MediaImageResizeOption;

TEST(ImageExportOptionsTest, StoredIndicesOutsideTheirRangeReadAsTheDefaults) {
  // A reference to the singleton's own pointer, so assigning to it swaps the settings for the
  // whole process. The old pointer is kept and put back at the end; the checks are EXPECT, which
  // do not return early, so the restoring line is reached.
  auto& app = AppState::instance().settingsState.userSettings;
  const auto kept = app;
  app = UserSettingsData::blank();
  // Three modes and five sizes exist, so 3 and 5 are the first indices past the end and -1 lies
  // below the start. Mode and size fall back to compatibleJpgOnly and original, while the strip
  // flag is kept as stored. The last two rows hold valid indices that must come through unchanged.
  const struct {
    int64_t mode, resize;
    bool strip, fromChannel;
    M wantMode;
    R wantResize;
  } cases[] = {
      {3, 5, true, true, M::compatibleJpgOnly, R::original},
      {-1, -1, false, false, M::compatibleJpgOnly, R::original},
      {2, 4, false, true, M::originalOnly, R::fit720},
      {1, 2, true, false, M::hybridOriginalPlusJpg, R::fit1280},
  };
  for (const auto& c : cases) {
    MediaSettingsData stored(c.mode, c.strip, c.resize);
    // A decoy with the opposite strip flag. When the channel's settings are passed, the
    // application holds this one, so reading the wrong source shows up: in the first case the
    // channel has strip true and the application false. With a null pointer the application's
    // settings are the ones expected back.
    MediaSettingsData other(2, !c.strip, 1);
    app->mediaSettings = std::make_shared<MediaSettingsData>(c.fromChannel ? other : stored);
    const MediaExportSettings got = loadMediaExportSettings(c.fromChannel ? &stored : nullptr);
    EXPECT_EQ(got.imageExportMode, c.wantMode) << c.mode;
    EXPECT_EQ(got.imageResizeOption, c.wantResize) << c.resize;
    EXPECT_EQ(got.stripMetadata, c.strip);
  }
  app = kept;
}

TEST(ImageExportOptionsTest, CollapsedSummary) {
  // With the HEIC flag on, the summary is the mode's name alone, even with strip and fit2048 set
  // as in the fifth row. With it off the mode is left out, and strip and resize are joined by a
  // middle dot, or read "No changes" when neither applies.
  const struct {
    M mode;
    bool strip;
    R resize;
    bool heic;
    const char* text;
  } cases[] = {
      {M::originalOnly, true, R::fit1280, false, "Strip metadata \u00B7 Medium (max 1280px)"},
      {M::originalOnly, false, R::original, false, "No changes"},
      {M::originalOnly, true, R::original, false, "Strip metadata"},
      {M::compatibleJpgOnly, false, R::fit720, false, "Tiny (max 720px)"},
      {M::hybridOriginalPlusJpg, true, R::fit2048, true, "Hybrid: Original + JPG"},
      {M::compatibleJpgOnly, false, R::original, true, "Compatible: JPG only"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ImageExportOptionsCardW::summary(c.mode, c.strip, c.resize, c.heic),
              QString::fromUtf8(c.text));
}

class ImageExportCardTest : public KitWindowTest {};

TEST_F(ImageExportCardTest, TheHeicWarningOnlyForOriginalOnlyWithStripAndTheModeOffered) {
  // The warning needs originalOnly, strip and HEIC together. The first row has all three and each
  // other row lacks exactly one, so dropping any condition would break a row.
  const struct {
    M mode;
    bool strip, heic, warning;
  } cases[] = {
      {M::originalOnly, true, true, true},           {M::originalOnly, false, true, false},
      {M::originalOnly, true, false, false},         {M::compatibleJpgOnly, true, true, false},
      {M::hybridOriginalPlusJpg, true, true, false},
  };
  for (bool collapsible : {false, true}) {
    for (const auto& c : cases) {
      ImageExportOptionsCardW::Options o;
      o.imageExportMode = c.mode;
      o.stripMetadata = c.strip;
      o.showHeicExportMode = c.heic;
      o.collapsible = collapsible;
      auto* card = new ImageExportOptionsCardW(o, window.get());
      card->show();
      if (collapsible) {
        EXPECT_FALSE(card->findChild<QCheckBox*>("strip-metadata")->isVisible());  // closed first
        // isVisible() is true only if every ancestor is shown too, so a collapsible card has to be
        // opened before the warning and the mode box are read.
        card->setExpanded(true);
      }
      EXPECT_EQ(card->findChild<QWidget*>("heic-strip-warning")->isVisible(), c.warning);
      EXPECT_EQ(card->findChild<QComboBox*>("heic-export-mode")->isVisible(), c.heic);
      delete card;
    }
  }
}

TEST_F(ImageExportCardTest, ChoicesReachTheCallbacks) {
  std::vector<std::string> got;
  ImageExportOptionsCardW::Options o;
  o.showHeicExportMode = true;
  // The enum's integer value is recorded, which pins the order of the entries in the box to the
  // order of the enum: entry 2 must arrive as mode 2.
  o.onImageExportModeChanged = [&](M m) { got.push_back("mode " + std::to_string(int(m))); };
  o.onImageResizeOptionChanged = [&](R r) { got.push_back("resize " + std::to_string(int(r))); };
  o.onStripMetadataChanged = [&](bool on) { got.push_back(on ? "strip on" : "strip off"); };
  auto* card = new ImageExportOptionsCardW(o, window.get());
  card->show();
  auto* mode = card->findChild<QComboBox*>("heic-export-mode");
  auto* resize = card->findChild<QComboBox*>("resize-option");
  EXPECT_EQ(mode->count(), 3);
  EXPECT_EQ(mode->itemText(1), "Hybrid: Original + JPG");
  EXPECT_EQ(resize->count(), 5);
  EXPECT_EQ(resize->itemText(3), "Small (max 1024px)");
  // QComboBox sends activated() for a user's choice and not for setCurrentIndex(), so the test
  // emits it by hand to stand for one.
  emit mode->activated(2);
  emit resize->activated(3);
  // Index -1 must be dropped: the expected list has no entry between "resize 3" and "strip on".
  emit resize->activated(-1);  // an empty choice
  card->findChild<QCheckBox*>("strip-metadata")->click();
  EXPECT_EQ(got, (std::vector<std::string>{"mode 2", "resize 3", "strip on"}));
  // The callbacks refer to the local list, so the card is deleted before that list goes out of
  // scope; the window would otherwise keep it longer.
  delete card;
}

TEST_F(ImageExportCardTest, TheCallbacksWriteRebuildThenPersistTheValuesReadBack) {
  // These locals play the owner's state behind the accessors. Each start value differs from the
  // one chosen later, so a change that gets lost is noticed.
  M mode = M::compatibleJpgOnly;
  R resize = R::original;
  bool strip = false;
  std::vector<std::string> steps;
  MediaExportOptionAccess a;
  a.mode = [&] { return mode; };
  a.resize = [&] { return resize; };
  a.strip = [&] { return strip; };
  // The assignment binds tighter than the comma, so the value is stored first and the step noted
  // second.
  a.setMode = [&](M v) { mode = v, steps.push_back("write"); };
  a.setResize = [&](R v) { resize = v, steps.push_back("write"); };
  a.setStrip = [&](bool v) { strip = v, steps.push_back("write"); };
  a.rebuild = [&] { steps.push_back("rebuild"); };
  auto& app = AppState::instance().settingsState.userSettings;
  const auto kept = app;
  app = UserSettingsData::blank();
  const auto cb = buildMediaExportOptionCallbacks(a);
  // Each call must store the value before asking for the rebuild, so that a rebuild reads the new
  // choice. Three calls therefore give three write and rebuild pairs.
  cb.onImageResizeOptionChanged(R::fit1024);
  cb.onStripMetadataChanged(true);
  cb.onImageExportModeChanged(M::originalOnly);
  EXPECT_EQ(steps,
            (std::vector<std::string>{"write", "rebuild", "write", "rebuild", "write", "rebuild"}));
  // The application's settings are read only after the queue has been drained. They are then
  // expected to hold all three choices, as indices: originalOnly is 2 and fit1024 is 3.
  drain();
  // Without a worker the application's settings still change in place.
  EXPECT_EQ(app->mediaSettings->imageExportMode, 2);
  EXPECT_EQ(app->mediaSettings->imageResizeOption, 3);
  EXPECT_TRUE(app->mediaSettings->stripMetadata);
  app = kept;
}

TEST_F(ImageExportCardTest, TheChipScalesDownOnlyWhenAskedAndNeverWraps) {
  const QString label = QStringLiteral("VERY-LONG-FORMAT-LABEL");
  auto* cell = new QWidget(window.get());
  // The cell is 40 px wide, narrower than the label's natural width, which the unscaled chip below
  // confirms. The chip gets its width from the layout, hence the drain before measuring.
  cell->setGeometry(0, 0, 40, 30);
  auto* row = new QHBoxLayout(cell);
  row->setContentsMargins(0, 0, 0, 0);
  auto* scaled = new AttachmentTypeChipW(label, true, cell);
  row->addWidget(scaled);
  cell->show();
  drain();
  EXPECT_LE(scaled->width(), 40);
  EXPECT_LT(scaled->scale(), 1.0);
  EXPECT_GT(scaled->scale(), 0.0);

  auto* natural = new AttachmentTypeChipW(label, false, window.get());
  // No layout manages this chip, so it is given its preferred size by hand.
  natural->resize(natural->sizeHint());
  EXPECT_GT(natural->width(), 40);  // it overflows a narrow cell rather than wrap
  EXPECT_EQ(natural->scale(), 1.0);
  auto* wide = new AttachmentTypeChipW(QStringLiteral("PNG"), true, window.get());
  wide->resize(300, 20);
  EXPECT_EQ(wide->scale(), 1.0);  // never scaled up
  // Equal height hints show that the scaling flag does not alter the preferred height, so the long
  // label asks for no second line.
  EXPECT_EQ(natural->sizeHint().height(), scaled->sizeHint().height());
}

TEST_F(ImageExportCardTest, TheBadgeTapsAndTheDialogText) {
  int taps = 0;
  auto* badge = new ThumbnailErrorBadgeW([&] { ++taps; }, window.get());
  badge->show();
  tap(badge);
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(thumbnailUnavailableText("HEIC", "The image can still be sent."),
            "A preview thumbnail could not be generated for this HEIC image.\n\n"
            "The image can still be sent.");
  // The caller owns the returned card, which has no parent here to delete it.
  std::unique_ptr<QWidget> card(thumbnailUnavailableCard("PNG", "Extra."));
  EXPECT_EQ(card->findChild<QLabel*>("dialog-title")->text(), "Preview unavailable");
  // Only the beginning is compared, because the extra sentence follows it in the same label.
  EXPECT_TRUE(card->findChild<QLabel*>("dialog-text")
                  ->text()
                  .startsWith("A preview thumbnail could not be generated for this PNG image."));
}

TEST(AttachmentFileKindTest, IconByLowerCasedExtension) {
  using K = AttachmentFileKind;
  // Case is ignored, as a.PDF and m.MKV show, and x.tar.gz with its two dots is still an archive.
  // A bare "pdf" has no dot and so no extension, and "odd." has an empty one; both are generic. So
  // is a.png, as images get no kind of their own here.
  const struct {
    const char* name;
    K kind;
  } cases[] = {
      {"a.PDF", K::pdf},    {"a.doc", K::document},   {"b.DocX", K::document}, {"t.csv", K::table},
      {"t.xlsx", K::table}, {"x.tar.gz", K::archive}, {"x.7z", K::archive},    {"m.MKV", K::video},
      {"s.flac", K::audio}, {"r.rst", K::article},    {"r.md", K::article},    {"pdf", K::generic},
      {"odd.", K::generic}, {"a.png", K::generic},
  };
  for (const auto& c : cases) EXPECT_EQ(attachmentFileKind(c.name), c.kind) << c.name;
}

}  // namespace
