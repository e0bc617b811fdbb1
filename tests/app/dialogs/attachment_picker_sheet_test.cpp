// The attachment picker sheet over the fake background port: the limits and what the sheet shows
// for them, the two kinds, Send's arguments, the package's life (one id, given up exactly once,
// never after Send), thumbnails and their error badge, and the image export options it stores.
#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>

#include "app/widgetz/attachment_type_chip.h"
#include "app/widgetz/image_export_options_card_w.h"
#include "app/widgetz/modal_host.h"
#include "tests/app/dialogs/attachment_picker_support.h"

using namespace std::chrono_literals;
using picker_test::PickerFixture;

namespace {

constexpr int64_t kMiB = 1'048'576;
constexpr int64_t kLimit = AttachmentPickerSheetW::kMaxTotalBytes;

// Shared lookups over the fixture's sheet. They search the widget tree again on each call and keep
// no pointers, because the sheet rebuilds its tiles as files come and go and a stored tile could
// be stale by the next check.
class AttachmentPickerTest : public PickerFixture {
 protected:
  // The shown button of that name.
  QAbstractButton* button(const char* name) {
    // Several buttons can carry the same object name, so the first visible one is taken. With none
    // visible the result is null, and the tests dereference it directly, so a button that is not
    // shown stops the test with a crash rather than a failed expectation.
    for (auto* b : sheet->findChildren<QAbstractButton*>(QString::fromLatin1(name)))
      if (b->isVisible()) return b;
    return nullptr;
  }
  // Takes the first match whether it is visible or not, unlike button().
  QLabel* label(const char* name) { return sheet->findChild<QLabel*>(QString::fromLatin1(name)); }
  template <typename T>
  T* inTile(const QString& path, const char* name) {
    // A missing tile and a missing child both give null. A negative check therefore proves
    // something only next to a positive one for the same path, as with "file-tile" and
    // "picker-thumb" on d.png.
    QWidget* tile = sheet->tileFor(path);
    return tile ? tile->findChild<T*>(QString::fromLatin1(name)) : nullptr;
  }
  std::vector<QString> paths() const {
    std::vector<QString> out;
    for (const auto& f : sheet->selectedFiles()) out.push_back(f.path);
    return out;
  }
  // Counts over the worker's recorded commands, not since the last step, so a test that wants a
  // difference takes the count first and compares with it later.
  int countOf(const char* cmd) { return static_cast<int>(worker().commandsOf(cmd).size()); }
};

// Names run prefix0.jpg, prefix1.jpg and so on. A second pick in the same sheet needs another
// prefix, since a path that is already selected is not added again: "9 then 3" uses "q", otherwise
// p0 to p2 would count as duplicates and the limit of 10 would never be reached.
std::vector<std::pair<std::string, int64_t>> pictures(int n, int64_t size = 1000,
                                                      const std::string& prefix = "p") {
  std::vector<std::pair<std::string, int64_t>> out;
  for (int i = 0; i < n; ++i) out.emplace_back(prefix + std::to_string(i) + ".jpg", size);
  return out;
}

TEST(SelectedAttachmentTest, SizesReadWithOneDecimalTieUp) {
  // The unit is chosen from the raw byte count before rounding, which is why 1,048,575 reads
  // "1024.0 KB" and not "1.0 MB". 1280 / 1024 is exactly 1.25 and must go up to 1.3, where
  // rounding half to even would give 1.2. Likewise 1075 / 1024 is about 1.0498 and stays 1.0,
  // while 1076 / 1024 is about 1.0508 and becomes 1.1.
  const struct {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1280, "1.3 KB"},
      {1536, "1.5 KB"},
      {1'048'575, "1024.0 KB"},
      {1'048'576, "1.0 MB"},
      {13'107'200, "12.5 MB"},
      {157'286'400, "150.0 MB"},
      {1075, "1.0 KB"},
      {1076, "1.1 KB"},  // 1075.2 is the tie of 1.05 KB
  };
  for (const auto& c : cases)
    EXPECT_EQ(SelectedAttachment::formatSize(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
  // The extension is matched without regard to case. A PDF has no MIME type here, which is an
  // empty optional and not an empty string.
  EXPECT_EQ(SelectedAttachment::make("/a/x.HEIC", "x.HEIC", 1).mimeType, "image/heic");
  EXPECT_EQ(SelectedAttachment::make("/a/x.pdf", "x.pdf", 1).mimeType, std::nullopt);
  // The dialog's format label.
  const struct {
    const char* name;
    const char* label;
  } labels[] = {{"photo.heic", "HEIC"}, {"README", "README"}, {"odd.", "unknown"}};
  for (const auto& l : labels)
    EXPECT_EQ(
        AttachmentPickerSheetW::thumbnailFormatLabel(SelectedAttachment::make("/p", l.name, 1)),
        QString::fromLatin1(l.label));
}

// One table for the limits: what ends up selected, the warnings, Send, the size text.
TEST_F(AttachmentPickerTest, LimitsTable) {
  using Files = std::vector<std::pair<std::string, int64_t>>;
  // A file is refused when ten are selected or the total has already reached the limit before it
  // is added, so one file may carry the total across. With 90 MiB selected, another 50 MiB is
  // accepted and the total becomes 140 MiB. Being over in total turns the size text red and stops
  // further additions but does not block Send; a single file above the limit does block it.
  const struct Case {
    const char* what;
    std::vector<Files> picks;  // one addFilePickerResults each
    int selected;
    // Compared as a whole and in order, so an empty list also asserts that no alert was raised.
    std::vector<QString> warnings;
    // These three are independent: "red" goes with "canSend" in the 90 + 50 MiB case and without
    // it in the 150 MiB case.
    bool canSend, red, canAddMore;
  } cases[] = {
      {"12 at once",
       {pictures(12)},
       10,
       {"[WARN] Maximum 10 files or 100MB total"},
       true,
       false,
       false},
      {"9 then 3",
       {pictures(9), pictures(3, 1000, "q")},
       10,
       {"[WARN] Maximum 10 files or 100MB total"},
       true,
       false,
       false},
      {"150 MiB",
       {{{"clip.mov", 150 * kMiB}}},
       1,
       {"[WARN] clip.mov exceeds 100MB limit"},
       false,
       true,
       false},
      {"exactly the limit", {{{"a.bin", kLimit}}}, 1, {}, true, false, false},
      {"at the limit one more is refused",
       {{{"a.bin", kLimit}}, {{"b.bin", 1}}},
       1,
       {"[WARN] Maximum 10 files or 100MB total"},
       true,
       false,
       false},
      {"one byte over in total",
       {{{"a.bin", 90 * kMiB}}, {{"b.bin", 10 * kMiB + 1}}},
       2,
       {},
       true,
       true,
       false},
      {"90 + 50 MiB crosses and can be sent",
       {{{"a.bin", 90 * kMiB}, {"b.bin", 50 * kMiB}}},
       2,
       {},
       true,
       true,
       false},
      {"the same path twice",
       {{{"a.bin", 10}}, {{"a.bin", 10}, {"b.bin", 20}}},
       2,
       {},
       true,
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The alert list is static and outlives a sheet. Without this reset the warnings of one case
    // would appear in the exact comparison of the next; the clock and the page context are then
    // set again before the sheet opens.
    GlobalUIAlert::resetForTests();
    GlobalUIAlert::setClock(clock);
    GlobalUIAlert::registerPageContext(page);
    openSheet();
    for (const Files& pick : c.picks) {
      add(pick, AttachmentPickerMode::files);
      // Each pick is answered before the next is added, so the button checks below see a sheet
      // with no preparation running.
      answerPrepareAll();
    }
    EXPECT_EQ(static_cast<int>(sheet->selectedFiles().size()), c.selected);
    EXPECT_EQ(
        std::vector<QString>(GlobalUIAlert::alertList.begin(), GlobalUIAlert::alertList.end()),
        c.warnings);
    EXPECT_EQ(sheet->canSend(), c.canSend);
    // The property and the widget are checked separately, since a sheet that computes the right
    // value but does not refresh its button would pass the first check alone.
    EXPECT_EQ(button("picker-send")->isEnabled(), c.canSend);
    EXPECT_EQ(label("picker-size")->property("overLimit").toBool(), c.red);
    EXPECT_EQ(sheet->canAddMore(), c.canAddMore);
    EXPECT_EQ(button("add-files")->isEnabled(), c.canAddMore);
    EXPECT_EQ(label("picker-count")->text(), QStringLiteral("%1 / 10 files").arg(c.selected));
  }
}

TEST_F(AttachmentPickerTest, ATooLargeFileShowsItsLabelAndFrameUntilRemoved) {
  openSheet();
  add({{"clip.mov", 150 * kMiB}, {"small.txt", 2048}}, AttachmentPickerMode::files);
  answerPrepareAll();
  ASSERT_EQ(sheet->selectedFiles().size(), 1u);  // the total is over the limit after the first
  QWidget* tile = sheet->tileFor("/picked/clip.mov");
  ASSERT_TRUE(tile);
  EXPECT_TRUE(tile->property("tooLarge").toBool());
  ASSERT_TRUE(inTile<QLabel>("/picked/clip.mov", "too-large"));
  EXPECT_EQ(inTile<QLabel>("/picked/clip.mov", "too-large")->text(), "Too large");
  // The "Too large" label takes the place of the size label; the tile never shows both.
  EXPECT_FALSE(inTile<QLabel>("/picked/clip.mov", "tile-size"));
  EXPECT_EQ(label("picker-size")->text(), "150.0 MB / 100MB");
  EXPECT_FALSE(button("picker-send")->isEnabled());
  // Calls the handler directly to get past the disabled button: the sheet itself has to refuse the
  // send, not just the widget.
  sheet->handleSend();
  EXPECT_TRUE(sends.empty());

  inTile<QAbstractButton>("/picked/clip.mov", "remove-file")->click();
  vornel_test::pumpEvents();
  // The file refused above is picked again and now fits, because removing the clip brought the
  // total back to zero. 2048 bytes read "2.0 KB".
  add({{"small.txt", 2048}}, AttachmentPickerMode::files);
  answerPrepareAll();
  EXPECT_EQ(inTile<QLabel>("/picked/small.txt", "tile-size")->text(), "2.0 KB");
  EXPECT_FALSE(sheet->tileFor("/picked/small.txt")->property("tooLarge").toBool());
  EXPECT_TRUE(button("picker-send")->isEnabled());
  EXPECT_EQ(sheet->sendLabel(), "Send (1)");
}

TEST_F(AttachmentPickerTest, KindsDoNotMixAndTheOptionsFollowTheImages) {
  openSheet();
  EXPECT_EQ(sheet->headerText(), "Send Attachments");
  EXPECT_EQ(sheet->sendLabel(), "Send");
  EXPECT_FALSE(sheet->optionsCard());
  // The first pick decides the kind for the whole selection: the header and the enabled button
  // follow it until the selection is empty again.
  add({{"a.jpg", 10}, {"b.png", 10}}, AttachmentPickerMode::images);
  answerPrepareAll();
  EXPECT_EQ(sheet->headerText(), "Send Images");
  EXPECT_EQ(sheet->sendLabel(), "Send (2)");
  EXPECT_TRUE(button("add-images")->isEnabled());
  EXPECT_FALSE(button("add-files")->isEnabled());
  ASSERT_TRUE(sheet->optionsCard());
  // JPG and PNG files bring up the options card, but without the HEIC export mode.
  EXPECT_FALSE(sheet->optionsCard()->options().showHeicExportMode);
  EXPECT_TRUE(sheet->optionsCard()->options().collapsible);

  // A HEIF file in any letter case offers the export mode; without it the mode goes again.
  add({{"c.HeIf", 10}}, AttachmentPickerMode::images);
  answerPrepareAll();
  EXPECT_TRUE(sheet->optionsCard()->options().showHeicExportMode);
  // Indexes follow the order of selection, so 2 is c.HeIf. The removals go from the back to the
  // front, which keeps the remaining indexes valid.
  sheet->removeFile(2);
  EXPECT_FALSE(sheet->optionsCard()->options().showHeicExportMode);

  sheet->removeFile(1);
  sheet->removeFile(0);
  vornel_test::pumpEvents();
  EXPECT_EQ(sheet->headerText(), "Send Attachments");
  // An empty selection has no kind, so the other button becomes available again and the options
  // card goes away.
  EXPECT_TRUE(button("add-files")->isEnabled());
  EXPECT_FALSE(sheet->optionsCard());
  EXPECT_TRUE(sheet->findChild<QWidget*>("picker-empty")->isVisible());

  // A PNG through "Add Files": a file tile, yet the options card.
  const int loads = worker().countOf("LoadAttachmentThumbnailCmd");
  add({{"d.png", 10}, {"notes.pdf", 10}}, AttachmentPickerMode::files);
  answerPrepareAll();
  EXPECT_EQ(sheet->headerText(), "Send Files");
  EXPECT_FALSE(button("add-images")->isEnabled());
  EXPECT_TRUE(inTile<QWidget>("/picked/d.png", "file-tile"));
  EXPECT_FALSE(inTile<QWidget>("/picked/d.png", "picker-thumb"));
  // The card depends on whether an image is among the files, not on which button added them.
  EXPECT_TRUE(sheet->optionsCard());
  EXPECT_EQ(inTile<QLabel>("/picked/notes.pdf", "file-tile-icon")->property("fileKind").toInt(),
            static_cast<int>(AttachmentFileKind::pdf));
  EXPECT_EQ(worker().countOf("LoadAttachmentThumbnailCmd"), loads);  // file tiles load nothing
}

TEST_F(AttachmentPickerTest, SendHandsOverPathsNamesTrimmedTextOptionsAndPackageThenCloses) {
  // Text is trimmed at both ends before it goes out. When nothing is left it is passed as no text
  // at all, so the receiver can tell "no message" apart and never gets an empty string.
  const struct {
    const char* typed;
    std::optional<std::string> text;
  } cases[] = {{"   \n\t ", std::nullopt}, {"  hi there \n", "hi there"}, {"", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    calls.clear();
    sends.clear();
    openSheet();
    add({{"b.jpg", 5}, {"a.jpg", 7}}, AttachmentPickerMode::images);
    answerPrepareAll();
    sheet->messageField()->setPlainText(QString::fromUtf8(c.typed));
    // Read before Send so that the id handed over can be compared with the one the files were
    // prepared under.
    const auto package = sheet->preparedPackageId();
    ASSERT_TRUE(package);
    // Drops the "selection:true" that the pick reported. What remains must be exactly "send"
    // followed by "close", in that order.
    calls.clear();
    button("picker-send")->click();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(calls, (std::vector<std::string>{"send", "close"}));
    // The files go out in the order they were picked, b before a, and the names run parallel to
    // the paths.
    EXPECT_EQ(sends[0].paths, (std::vector<std::string>{"/picked/b.jpg", "/picked/a.jpg"}));
    EXPECT_EQ(sends[0].names, (std::vector<std::string>{"b.jpg", "a.jpg"}));
    EXPECT_EQ(sends[0].text, c.text);
    EXPECT_EQ(sends[0].package, package);
    EXPECT_TRUE(sheet->sent());
    // Going away after Send never gives the package up.
    closeSheet();
    // The count covers the earlier rounds of the loop too, so opening the next sheet after a sent
    // one must not give a package up either.
    EXPECT_EQ(worker().countOf("DisposePreparedPackageCmd"), 0);
  }
}

TEST_F(AttachmentPickerTest, OnePackageAcrossPicksWithTheOptionsOfThatMoment) {
  QTemporaryDir dir;
  // Writes real files, because the picker port returns just paths and the sheet takes the size
  // from disk: the 1500 bytes written here are what selectedFiles() reports below.
  const auto file = [&](const QString& name, int size) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'x'));
    return dir.filePath(name);
  };
  openSheet();
  filePicker->files = {file("one.jpg", 1500), file("two.jpg", 30)};
  // The task runs until it waits for the worker. Its handle is kept so that the test can look at
  // the sheet in the middle of the pick and later check that the answer ended it.
  auto first = vornel_test::startTask(sheet->pickImages());
  vornel_test::pumpEvents();
  EXPECT_EQ(filePicker->asked.back(), "Add Images");
  EXPECT_EQ(filePicker->filters.back(), AttachmentPickerSheetW::kImageFilter);
  // "Selecting..." stays until the worker answered the preparation.
  EXPECT_TRUE(sheet->isPicking());
  EXPECT_EQ(button("add-images")->text(), "Selecting...");
  EXPECT_FALSE(button("add-files")->isEnabled());
  const auto cmd1 = PrepareAttachmentsCmd::fromMap(lastCommand("PrepareAttachmentsCmd"));
  EXPECT_EQ(cmd1.channel, 1);
  EXPECT_EQ(cmd1.files, (std::vector<std::string>{filePicker->files[0].toStdString(),
                                                  filePicker->files[1].toStdString()}));
  EXPECT_EQ(cmd1.names, (std::vector<std::string>{"one.jpg", "two.jpg"}));
  EXPECT_EQ(cmd1.package.size(), 24u);
  // The files are already in the selection while the worker is still preparing them.
  EXPECT_EQ(sheet->selectedFiles()[0].size, 1500);
  answerPrepareAll();
  ASSERT_TRUE(first->ended());
  EXPECT_FALSE(sheet->isPicking());
  EXPECT_EQ(button("add-images")->text(), "Add Images");

  // The options change after preparing: nothing is prepared again; the next pick uses them.
  const int before = countOf("PrepareAttachmentsCmd");
  // Calls the callbacks the card was given, as a change in the card would. The new values reach
  // the worker with the next pick: fit720 travels as the number 4.
  sheet->optionsCard()->options().onImageResizeOptionChanged(MediaImageResizeOption::fit720);
  sheet->optionsCard()->options().onStripMetadataChanged(true);
  vornel_test::pumpEvents();
  EXPECT_EQ(countOf("PrepareAttachmentsCmd"), before);
  filePicker->files = {file("three.jpg", 3)};
  auto second = vornel_test::startTask(sheet->pickImages());
  const auto cmd2 = PrepareAttachmentsCmd::fromMap(lastCommand("PrepareAttachmentsCmd"));
  // The second pick sends just its own new file but names the same package, so the worker adds to
  // what it has already prepared.
  EXPECT_EQ(cmd2.package, cmd1.package);
  EXPECT_EQ(cmd2.files.size(), 1u);
  EXPECT_EQ(cmd2.resize, 4);
  EXPECT_TRUE(cmd2.stripMetadata);
  answerPrepareAll();
  EXPECT_TRUE(second->ended());
  EXPECT_EQ(*sheet->preparedPackageId(), cmd1.package);

  // Cancelled picker: nothing added, nothing asked of the worker.
  filePicker->files = {};
  vornel_test::startTask(sheet->pickDocumentFiles());
  vornel_test::pumpEvents();
  EXPECT_EQ(filePicker->filters.back(), QString());
  EXPECT_EQ(countOf("PrepareAttachmentsCmd"), before + 1);
  EXPECT_EQ(sheet->selectedFiles().size(), 3u);
}

TEST_F(AttachmentPickerTest, APickerFailureIsLoggedAndAlertedAndKeepsTheSelection) {
  // With no picker registered, pickImages() fails. add() hands its files to the sheet without
  // going through the picker, so there is still a selection for the failure to leave alone.
  PlatformServices::instance().filePicker.reset();
  openSheet();
  add({{"a.jpg", 1}}, AttachmentPickerMode::images);
  answerPrepareAll();
  auto run = vornel_test::startTask(sheet->pickImages());
  vornel_test::pumpEvents();
  ASSERT_TRUE(run->ended());
  EXPECT_TRUE(alerted("[ERR ] Failed to pick images"));
  EXPECT_TRUE(log.contains("[ATTACH-PICKER] Error picking images: "));
  EXPECT_EQ(sheet->selectedFiles().size(), 1u);
  // The flag has to be cleared on the failure path as well, otherwise the add buttons would stay
  // on "Selecting..." and disabled.
  EXPECT_FALSE(sheet->isPicking());
}

TEST_F(AttachmentPickerTest, CancelAsksFirstWhileFilesAreSelectedThenGivesThePackageUpOnce) {
  openSheet();
  sheet->handleClose();  // nothing selected: closes at once, nothing to give up
  EXPECT_EQ(calls, (std::vector<std::string>{"selection:false", "close"}));
  EXPECT_EQ(countOf("DisposePreparedPackageCmd"), 0);

  openSheet();
  calls.clear();
  add({{"a.jpg", 1}}, AttachmentPickerMode::images);
  answerPrepareAll();
  EXPECT_EQ(calls, (std::vector<std::string>{"selection:true"}));
  calls.clear();
  // The first click just arms the question: no callback runs and no package is given up until the
  // second click.
  button("picker-cancel")->click();
  vornel_test::pumpEvents();
  EXPECT_TRUE(sheet->confirmingDiscard());
  EXPECT_EQ(button("picker-cancel")->text(), "Are you sure?");
  EXPECT_TRUE(sheet->findChild<QWidget*>("picker-header")->property("showsDiscard").toBool());
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(countOf("DisposePreparedPackageCmd"), 0);

  button("picker-cancel")->click();
  vornel_test::pumpEvents();
  // The page hears that the selection is gone before it hears the close.
  EXPECT_EQ(calls, (std::vector<std::string>{"selection:false", "close"}));
  const auto disposed = worker().commandsOf("DisposePreparedPackageCmd");
  ASSERT_EQ(disposed.size(), 1u);
  const auto cmd = DisposePreparedPackageCmd::fromMap(disposed[0]);
  // The id stays readable after the close, which lets the test match it with the command.
  EXPECT_EQ(cmd.package, *sheet->preparedPackageId());
  EXPECT_EQ(cmd.channel, 1);
  // A refused disposal is answered with a log line; the sheet has already asked to close by then
  // and does not try again.
  worker().reply(DisposePreparedPackageResult(cmd.id, false, std::string("gone")));
  vornel_test::pumpEvents();
  EXPECT_TRUE(log.contains("[ATTACH-PICKER] disposePreparedPackage failed: gone"));
  closeSheet();  // going away after the close gives nothing up again
  EXPECT_EQ(countOf("DisposePreparedPackageCmd"), 1);

  // Picking or removing clears the question.
  openSheet();
  add({{"a.jpg", 1}, {"b.jpg", 1}}, AttachmentPickerMode::images);
  answerPrepareAll();
  sheet->handleClose();
  ASSERT_TRUE(sheet->confirmingDiscard());
  // The question was asked about the selection as it stood, so a change to that selection
  // withdraws it and the button reads "Cancel" again.
  sheet->removeFile(0);
  EXPECT_FALSE(sheet->confirmingDiscard());
  EXPECT_EQ(button("picker-cancel")->text(), "Cancel");
}

TEST_F(AttachmentPickerTest, AFileRemovedWhilePreparingLeavesNoTileAndLeavesThePackage) {
  openSheet();
  // Left unanswered on purpose, so that the removal below happens while the worker is still
  // preparing both files.
  add({{"a.jpg", 1}, {"b.jpg", 2}}, AttachmentPickerMode::images);
  EXPECT_TRUE(sheet->isPreparing());
  EXPECT_TRUE(sheet->findChild<QWidget*>("picker-progress")->isVisible());
  EXPECT_TRUE(sheet->tileFor("/picked/a.jpg")->findChild<QWidget*>("picker-spinner"));
  calls.clear();
  sheet->removeFile(0);
  // One file is left, so the selection is still reported as present.
  EXPECT_EQ(calls, (std::vector<std::string>{"selection:true"}));
  const auto removed = worker().commandsOf("RemovePreparedAttachmentCmd");
  ASSERT_EQ(removed.size(), 1u);
  // The worker is told which item to drop by its path, not by its index, since indexes shift with
  // each removal.
  EXPECT_EQ(RemovePreparedAttachmentCmd::fromMap(removed[0]).item, "/picked/a.jpg");
  // This answers the command that named both files. The late result for a.jpg must not bring back
  // its entry or its tile.
  answerPrepareAll();
  EXPECT_FALSE(sheet->isPreparing());
  EXPECT_EQ(paths(), (std::vector<QString>{"/picked/b.jpg"}));
  EXPECT_FALSE(sheet->tileFor("/picked/a.jpg"));
  EXPECT_TRUE(sheet->tileFor("/picked/b.jpg"));
  EXPECT_FALSE(sheet->findChild<QWidget*>("picker-progress")->isVisible());
  // Removing the last file keeps the package for later additions.
  sheet->removeFile(0);
  EXPECT_EQ(calls.back(), "selection:false");
  EXPECT_TRUE(sheet->preparedPackageId());
  EXPECT_EQ(countOf("DisposePreparedPackageCmd"), 0);
}

TEST_F(AttachmentPickerTest, ThumbnailsLoadOncePerPathAndFailuresShowTheBadge) {
  openSheet();
  // Four files for four outcomes: a thumbnail that decodes, one whose bytes are empty, one whose
  // bytes are no image, and one for which the worker made no thumbnail.
  add({{"good.jpg", 1}, {"missing.jpg", 2}, {"broken.jpg", 3}, {"none.heic", 4}},
      AttachmentPickerMode::images);
  answerPrepare(
      [](const std::string& path) -> std::optional<std::string> {
        if (path == "/picked/none.heic") return std::nullopt;
        // Cuts the eight characters of "/picked/", so "/picked/good.jpg" gets the thumbnail id
        // "t-good.jpg".
        return "t-" + path.substr(8);
      },
      std::string("Some files could not be prepared"));
  // The worker's error is shown as a warning, and the files stay selected.
  EXPECT_TRUE(alerted("[WARN] Some files could not be prepared"));
  // No thumbnail id: the file tile and the badge at once, no load.
  EXPECT_TRUE(sheet->thumbErrorPaths().count("/picked/none.heic"));
  EXPECT_TRUE(inTile<QWidget>("/picked/none.heic", "thumbnail-error-badge"));
  EXPECT_TRUE(inTile<QWidget>("/picked/none.heic", "file-tile"));

  auto loads = unanswered("LoadAttachmentThumbnailCmd");
  // Four files less none.heic, which has no id to load.
  ASSERT_EQ(loads.size(), 3u);  // one per path, however often the sheet rebuilt meanwhile
  sheet->optionsCard()->setExpanded(true);  // rebuilds go on while loads run
  sheet->optionsCard()->options().onStripMetadataChanged(true);
  EXPECT_EQ(unanswered("LoadAttachmentThumbnailCmd").size(), 3u);
  EXPECT_TRUE(inTile<QWidget>("/picked/good.jpg", "picker-spinner"));

  // Empty bytes and undecodable bytes are logged differently but look the same in the sheet: a
  // file tile with the badge. The four bytes of "nope" are the "bytes=4" expected in the log.
  answerThumbs([](const std::string& thumb) -> std::optional<vessa::Bytes> {
    if (thumb == "t-good.jpg") return picker_test::pngBytes();
    if (thumb == "t-missing.jpg") return vessa::Bytes{};
    return vessa::Bytes{'n', 'o', 'p', 'e'};
  });
  EXPECT_TRUE(inTile<QWidget>("/picked/good.jpg", "picker-thumb"));
  EXPECT_FALSE(inTile<QWidget>("/picked/good.jpg", "thumbnail-error-badge"));
  for (const char* path : {"/picked/missing.jpg", "/picked/broken.jpg"}) {
    EXPECT_TRUE(inTile<QWidget>(path, "file-tile")) << path;
    EXPECT_TRUE(inTile<QWidget>(path, "thumbnail-error-badge")) << path;
  }
  EXPECT_TRUE(
      log.contains("[ATTACH-PICKER] FATAL: prepared thumbnail bytes missing for file=missing.jpg, "
                   "path=/picked/missing.jpg, thumbCuid=t-missing.jpg"));
  EXPECT_TRUE(
      log.contains("[ATTACH-PICKER] FATAL: prepared thumbnail decode failed for file=broken.jpg, "
                   "path=/picked/broken.jpg, thumbCuid=t-broken.jpg, bytes=4, error="));
  EXPECT_EQ(unanswered("LoadAttachmentThumbnailCmd").size(), 0u);
  // Failed thumbnails count as settled too: the rebuild must not ask for missing.jpg or broken.jpg
  // again.
  sheet->removeFile(0);  // rebuilds load nothing again
  EXPECT_EQ(unanswered("LoadAttachmentThumbnailCmd").size(), 0u);

  // The badge explains: the format label and the sentence of the picker.
  inTile<QAbstractButton>("/picked/none.heic", "thumbnail-error-badge")->click();
  vornel_test::pumpEvents();
  QWidget* text = nullptr;
  // The dialog lives in an overlay on the window and not inside the sheet, so the search goes
  // through the open overlays.
  for (auto* overlay : ModalHost::open(window.get()))
    if (auto* t = overlay->findChild<QLabel*>("dialog-text")) text = t;
  ASSERT_TRUE(text);
  EXPECT_EQ(static_cast<QLabel*>(text)->text(),
            "A preview thumbnail could not be generated for this HEIC image.\n\n"
            "The image can still be sent.");
}

TEST_F(AttachmentPickerTest, OptionChangesStoreTheApplicationsSettingsNotTheChatSpaces) {
  // The values are export mode, strip metadata and resize option. The checks after opening show
  // the mapping: 1 is hybridOriginalPlusJpg and 2 is fit1280.
  channel->media = std::make_shared<MediaSettingsData>(1, false, 2);  // the chat space's own
  openSheet();
  EXPECT_EQ(sheet->imageExportMode(), MediaImageExportMode::hybridOriginalPlusJpg);
  EXPECT_EQ(sheet->imageResizeOption(), MediaImageResizeOption::fit1280);
  EXPECT_FALSE(sheet->stripMetadata());
  add({{"a.heic", 1}}, AttachmentPickerMode::images);
  answerPrepareAll();
  ImageExportOptionsCardW* card = sheet->optionsCard();
  card->setExpanded(true);
  auto* resize = card->findChild<QComboBox*>("resize-option");
  resize->setCurrentIndex(4);
  // QComboBox emits activated() for a choice by the user and not for setCurrentIndex(), so the
  // signal is sent by hand.
  emit resize->activated(4);
  vornel_test::pumpEvents();
  EXPECT_EQ(sheet->imageResizeOption(), MediaImageResizeOption::fit720);
  EXPECT_EQ(card->options().imageResizeOption, MediaImageResizeOption::fit720);

  const auto stored = worker().commandsOf("StoreUserSettingsCmd");
  ASSERT_EQ(stored.size(), 1u);
  const auto cmd = StoreUserSettingsCmd::fromMap(stored[0]);
  vessa::Map expected;
  // Exact equality: the command carries the media settings and no other key. The mode 1 and the
  // unstripped metadata the sheet started with go along with the changed resize option, so the
  // application's settings take over all three values.
  expected[vessa::Value("mediaSettings")] = vessa::Value(MediaSettingsData(1, false, 4).toMap());
  EXPECT_EQ(cmd.settings, expected);
  const auto& app = *state().settingsState.userSettings->mediaSettings;
  EXPECT_EQ(app.imageExportMode, 1);
  EXPECT_EQ(app.imageResizeOption, 4);
  EXPECT_FALSE(app.stripMetadata);
  // The chat space keeps its 2. Writing the choice back here would change the start values of its
  // later pickers.
  EXPECT_EQ(channel->media->imageResizeOption, 2);

  // The chat space's own settings still start its next picker.
  openSheet();
  EXPECT_EQ(sheet->imageResizeOption(), MediaImageResizeOption::fit1280);
  // A chat space without its own starts with the application's.
  channel->media.reset();
  openSheet();
  // Both values now come from what the change above stored for the application: 4 is fit720 and 1
  // is hybridOriginalPlusJpg.
  EXPECT_EQ(sheet->imageResizeOption(), MediaImageResizeOption::fit720);
  EXPECT_EQ(sheet->imageExportMode(), MediaImageExportMode::hybridOriginalPlusJpg);
}

// Display cuts only: the chat-space line is elided to its width and never splits a character;
// names stay plain text and go out whole.
TEST_F(AttachmentPickerTest, LongNamesAreCutForDisplayOnlyAndShownAsPlainText) {
  QString longName = QStringLiteral("<b>Garden</b> ");
  // Each seedling is one character of two UTF-16 units, so the name has 14 + 160 = 174 units and a
  // cut at an arbitrary unit could fall inside a pair. The tags in front would show as bold text
  // if the label read them as markup.
  for (int i = 0; i < 80; ++i) longName += QString::fromUtf8("\xF0\x9F\x8C\xB1");  // a seedling
  channel->channelName = longName.toStdString();
  // Without an alias the line falls back to the channel name set above.
  channel->alias.reset();
  openSheet();
  auto* line = label("picker-channel");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->textFormat(), Qt::PlainText);
  const QString shown = line->text();
  EXPECT_LT(shown.size(), longName.size());
  EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
  // Walks the UTF-16 units: a high surrogate must be followed by its low half, and the pair is
  // then skipped as one. A low surrogate met on its own means that a character was split. The
  // ASSERT stops the test before the next unit is read past the end.
  for (qsizetype i = 0; i < shown.size(); ++i) {
    if (shown[i].isHighSurrogate()) {
      ASSERT_LT(i + 1, shown.size());
      EXPECT_TRUE(shown[i + 1].isLowSurrogate()) << i;
      ++i;
    } else {
      EXPECT_FALSE(shown[i].isLowSurrogate()) << i;
    }
  }
  const std::string fileName = longName.toStdString() + ".txt";
  add({{fileName, 10}}, AttachmentPickerMode::files);
  answerPrepareAll();
  sheet->handleSend();
  ASSERT_EQ(sends.size(), 1u);
  // The name goes out byte for byte as picked, tags and seedlings included, however short the
  // sheet drew it.
  EXPECT_EQ(sends[0].names, std::vector<std::string>{fileName});
}

}  // namespace
