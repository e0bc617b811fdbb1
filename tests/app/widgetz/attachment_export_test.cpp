// Handing attachments out over the fake background port: the size text, saving a copy into a
// folder (numbered names, hostile names, links), share and its delayed deletion, the export popup
// in a chat column, the bulk export sheet and the column's bulk export, and that no decrypted copy
// stays in the data folder's "tmp" on any way out (a column closed with the popup open, a column
// gone mid bulk export, a failed save, application close).
#include "app/widgetz/attachment_export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QtCore/QFileInfo>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>

#include "app/bloc/chat_column_state.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/widget_chatz/chat_attachment_tiles.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/chat_widget.h"
#include "app/widgetz/image_export_options_card_w.h"
#include "app/widgetz/overlay_slot.h"
#include "core/async/detached.h"
#include "tests/app/widget_chatz/attachment_test_support.h"

using namespace std::chrono_literals;
using attach_test::meta;
using vornel_test::pumpEvents;

namespace {

TEST(AttachmentExport, FormatBytes) {
  // The unit is chosen from the raw size before rounding. 1048575 is one byte short of a megabyte,
  // so it stays in KB: 1048575 / 1024 = 1023.999, printed as "1024.0 KB". Negative sizes read as
  // "0 B".
  const std::pair<int64_t, const char*> cases[] = {{0, "0 B"},
                                                   {-5, "0 B"},
                                                   {1023, "1023 B"},
                                                   {1024, "1.0 KB"},
                                                   {1048575, "1024.0 KB"},
                                                   {1048576, "1.0 MB"},
                                                   {1572864, "1.5 MB"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(formatBytes(n), text) << n;
}

// Adds a shown window and an optional chat column to the attachment fixture. A test that deletes
// the column itself must set the pointer to null, because the destructor deletes it again
// otherwise.
class AttachmentExportTest : public attach_test::AttachmentFixture {
 public:
  AttachmentExportTest() {
    // Both settings are static and outlive the test, so the destructor has to take them back. The
    // clock belongs to the fixture, and a later test would otherwise use one that no longer
    // exists.
    AnimationController::setZeroLength(true);
    AnimationController::setDefaultClock(&clock);
    window.resize(420, 700);
    window.show();
  }
  ~AttachmentExportTest() override {
    // The column goes before the window and the fixture's fakes, and the events are pumped so that
    // work it leaves behind ends while those still exist. Deleting null is harmless when no column
    // was opened.
    delete column;
    pumpEvents();
    AnimationController::setDefaultClock(nullptr);
    AnimationController::setZeroLength(false);
  }
  // Puts a file into the "tmp" folder in the role of a decrypted copy and returns its path. The
  // file is closed when f goes out of scope, so its content is on disk before the caller uses it.
  // EXPECT is used because ASSERT cannot stand in a function that returns a value.
  QString copyIn(const QString& name, const QByteArray& content = "bytes") {
    QFile f(tmpDir() + "/" + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return f.fileName();
  }
  ChatWidget* openColumn() {
    // The window is the parent, and the column gets the fixture's clock, so advance() also drives
    // its timers.
    column = new ChatWidget(
        channel, std::make_shared<DynamicMessagesNotify>(clock),
        std::make_shared<ChatWidgetController>(), [] {}, &window, &clock);
    column->setGeometry(0, 0, 420, 700);
    column->show();
    pumpEvents();
    return column;
  }
  QAbstractButton* button(const char* name) {
    QWidget* frame = column->overlaySlot()->content();
    if (!frame) return nullptr;
    // Several buttons may carry the same name, so the search takes the first that would be visible
    // in the overlay. Null means that no overlay is open or that it shows no such button.
    for (auto* b : frame->findChildren<QAbstractButton*>(QString::fromLatin1(name)))
      if (b->isVisibleTo(frame)) return b;
    return nullptr;
  }
  QTemporaryDir out;
  QWidget window;
  ChatWidget* column = nullptr;
};

TEST_F(AttachmentExportTest, SaveIntoAFolderTakesTheNextFreeSafeName) {
  ASSERT_TRUE(out.isValid());
  for (const char* taken : {"photo.jpg", "photo (1).jpg", "README"}) {
    QFile f(out.filePath(taken));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  picker->folder = out.path();
  // The first two names are taken, so the next free number goes before the extension, if there is
  // one. Folder parts are dropped, ".." leaves nothing usable and becomes "attachment", and
  // control characters turn into "_". The last name is given with its length of 15 because it
  // contains a NUL, and its literal is split because "\x01c" would be read as one longer hex
  // escape.
  const struct {
    std::string name;
    QString expected;
  } cases[] = {
      {"photo.jpg", "photo (2).jpg"},
      {"README", "README (1)"},
      {"../../x.desktop", "x.desktop"},
      {"a/b", "b"},
      {"..", "attachment"},
      {std::string("nul\0and\x01"
                   "ctl.txt",
                   15),
       "nul_and_ctl.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared in each round, so that a message from an earlier save cannot satisfy the check
    // below.
    GlobalUIAlert::alertList.clear();
    // The same copy name can be used in every round because each save removes its copy.
    const QString copy = copyIn("1_copy");
    AttachmentCopyOps::save(nullptr, copy, meta("f", c.name, "image/jpeg", 5), "[THUMB-W]");
    EXPECT_TRUE(QFileInfo::exists(out.filePath(c.expected)));
    EXPECT_TRUE(GlobalUIAlert::alertList.join("|").contains("Saved to " + c.expected));
    EXPECT_FALSE(QFileInfo::exists(copy));
  }
  // 300 bytes of name: cut, with its extension, and still inside the folder.
  AttachmentCopyOps::save(nullptr, copyIn("2_copy"),
                          meta("f", std::string(296, 'n') + ".jpg", "image/jpeg", 5), "[THUMB-W]");
  // The exact length of the cut name is not fixed here, so the folder is searched. The limit of
  // 255 is compared in UTF-8 bytes, the unit in which common Linux file systems limit a name.
  bool found = false;
  for (const QString& n : QDir(out.path()).entryList(QDir::Files))
    found |= n.startsWith("nnnn") && n.endsWith(".jpg") && n.toUtf8().size() <= 255;
  EXPECT_TRUE(found);
  EXPECT_EQ(QDir(out.path() + "/..").entryList({"x.desktop"}).size(), 0);
  EXPECT_TRUE(tmpFiles().isEmpty());
}

TEST_F(AttachmentExportTest, ALinkAtTheNameIsNeverWrittenThrough) {
  ASSERT_TRUE(out.isValid());
  // The link lies in the chosen folder but points to a file in this second one. A save that simply
  // opened "photo.jpg" would follow it and overwrite "keep" there.
  QTemporaryDir elsewhere;
  const QString victim = elsewhere.filePath("victim");
  {
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep");
  }
  ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(),
                      QFile::encodeName(out.filePath("photo.jpg")).constData()),
            0);
  picker->folder = out.path();
  AttachmentCopyOps::save(nullptr, copyIn("1_c", "new"), meta("f", "photo.jpg", "image/jpeg", 3),
                          "[THUMB-W]");
  // The link counts as a taken name, so the copy gets the next number.
  EXPECT_TRUE(QFileInfo::exists(out.filePath("photo (1).jpg")));
  QFile v(victim);
  ASSERT_TRUE(v.open(QIODevice::ReadOnly));
  EXPECT_EQ(v.readAll(), "keep");

  // The save dialog's path, confirmed by the user, replaces a file but not through a link.
  picker->folder.reset();
  // With no folder set, the fake picker answers with a full path instead, which leads to the link
  // itself. No other name may be chosen in this case, so the save has to fail.
  picker->saveName = out.filePath("photo.jpg");
  AttachmentCopyOps::save(nullptr, copyIn("2_c", "new"), meta("f", "photo.jpg", "image/jpeg", 3),
                          "[FILE-ROW]");
  // The first check read v to its end, so it must go back before the content can be read again.
  v.seek(0);
  EXPECT_EQ(v.readAll(), "keep");
  EXPECT_TRUE(alerted("Save failed"));
  EXPECT_TRUE(tmpFiles().isEmpty());  // a failed save deletes the copy too
}

TEST_F(AttachmentExportTest, ShareDeletesTheCopySixtySecondsLaterEvenWithoutAView) {
  const QString copy = copyIn("1_s.pdf");
  // No view is passed, so the later deletion cannot depend on a widget that is still alive.
  AttachmentCopyOps::share(nullptr, copy, meta("f", "s.pdf", "application/pdf", 5), "[THUMB-W]");
  ASSERT_EQ(share->shared.size(), 1u);
  EXPECT_EQ(share->shared[0].second, "s.pdf");
  // The two steps enclose the limit: at 59 s the receiving application may still be reading the
  // copy, at 60 s it is gone.
  advance(59s);
  EXPECT_TRUE(QFileInfo::exists(copy));
  advance(1s);
  EXPECT_FALSE(QFileInfo::exists(copy));

  // When sharing fails, nobody received the path, so the copy is deleted at once and not after the
  // delay. The tag passed to share() is what the log line starts with.
  share->fail = true;
  const QString failed = copyIn("2_s.pdf");
  AttachmentCopyOps::share(nullptr, failed, meta("f", "s.pdf", "application/pdf", 5), "[FILE-ROW]");
  EXPECT_FALSE(QFileInfo::exists(failed));
  EXPECT_TRUE(alerted("Share failed"));
  EXPECT_TRUE(log.contains("[FILE-ROW] Share failed: share refused"));

  // Application close runs every pending deletion.
  share->fail = false;
  const QString pending = copyIn("3_s.pdf");
  AttachmentCopyOps::share(nullptr, pending, meta("f", "s.pdf", "application/pdf", 5), "[X]");
  // The clock is not advanced after this share, so only this call can have removed the copy.
  TempCopyCleaner::instance().runAllPending();
  EXPECT_FALSE(QFileInfo::exists(pending));
  EXPECT_TRUE(tmpFiles().isEmpty());
}

TEST_F(AttachmentExportTest, ThePopupAnswersTheTileAndAClosedColumnLeavesNoCopy) {
  openColumn();
  const auto image = meta("i", "photo.jpg", "image/jpeg", 5, AttachmentStatus::complete, "t");
  QPointer<ChatWidget> col(column);
  AttachmentExportCallback onExport = [col](const AttachmentMeta& m) {
    return col->showAttachmentExportOverlay(m);
  };
  // The tile is a child of the column, so it dies with it, even while its export is still waiting.
  // It must not be touched after the delete below.
  auto* tile = new ChatAttachmentThumbnailW(image, channel, {image}, 0, onExport, &clock, column);
  // The task runs detached, because it cannot finish until the test has played the worker's answer
  // and the popup has been answered or closed.
  startDetached(tile->onExportTap(), {});
  const QString copy = answerExport("jpeg");
  ASSERT_EQ(column->overlayType(), ChatOverlayType::attachmentExport);
  ASSERT_NE(button("export-cancel"), nullptr);
  // The tile still counts as exporting while the popup is open, since its task waits for the
  // user's choice.
  EXPECT_TRUE(tile->exporting());
  // The column goes with the popup open: the tile's wait answers cancel and the copy goes.
  delete column;
  // Keeps the fixture's destructor from deleting the column a second time.
  column = nullptr;
  pumpEvents();
  EXPECT_FALSE(QFileInfo::exists(copy));
  EXPECT_TRUE(tmpFiles().isEmpty());
}

TEST_F(AttachmentExportTest, ThePopupsShareAndSaveReachTheCopy) {
  openColumn();
  const auto doc = meta("d", "doc.pdf", "application/pdf", 5);
  QPointer<ChatWidget> col(column);
  ChatAttachmentFileRowW rowW(doc, message(1000), channel, [col](const AttachmentMeta& m) {
    return col->showAttachmentExportOverlay(m);
  });
  ASSERT_TRUE(out.isValid());
  picker->folder = out.path();
  startDetached(rowW.share(), {});
  answerExport("pdf");
  ASSERT_NE(button("export-cancel"), nullptr);
  // The Save tile.
  QWidget* frame = column->overlaySlot()->content();
  // Looked up as a plain widget by its object name, so there is no click() to call and a mouse
  // event is sent instead.
  QWidget* save = frame->findChild<QWidget*>("export-save");
  ASSERT_NE(save, nullptr);
  // Only a release is sent, at a point inside the tile. The held buttons are empty because the
  // left one is already up at that moment.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(save, &release);
  pumpEvents();
  // One second is far less than the 60 s a shared copy is kept, so the empty "tmp" below is the
  // work of the save itself.
  advance(1s);
  pumpEvents();
  EXPECT_TRUE(QFileInfo::exists(out.filePath("doc.pdf")));
  EXPECT_EQ(column->overlayType(), ChatOverlayType::none);
  EXPECT_TRUE(tmpFiles().isEmpty());
}

TEST_F(AttachmentExportTest, BulkSheetSelectionAndButtons) {
  using S = AttachmentStatus;
  // Records each reported action with the number of files chosen. Declared before the sheets,
  // whose callbacks write to it by reference.
  std::vector<std::pair<AttachmentBulkExportAction, size_t>> got;
  std::vector<bool> gotOptions;
  const auto sheetFor = [&](std::vector<AttachmentMeta> items, bool busy) {
    return std::make_unique<AttachmentBulkExportSheetW>(
        items, channel->dbid, busy,
        [&](AttachmentBulkExportAction a, std::vector<AttachmentMeta> chosen,
            std::optional<AttachmentExportOptions> o) -> QCoro::Task<void> {
          got.emplace_back(a, chosen.size());
          gotOptions.push_back(o.has_value());
          co_return;
        });
  };
  // A button that is missing also reads as not enabled.
  const auto enabled = [](QWidget* w, const char* name) {
    auto* b = w->findChild<QAbstractButton*>(name);
    return b && b->isEnabled();
  };
  {
    // With no complete file there is nothing to hand out, so the boxes are locked and only
    // "Cancel" works.
    auto w = sheetFor({meta("a", "a.jpg", "image/jpeg", 1, S::transferring),
                       meta("b", "b.pdf", "application/pdf", 1, S::transferring)},
                      false);
    pumpEvents();
    EXPECT_FALSE(enabled(w.get(), "bulk-save"));
    EXPECT_FALSE(enabled(w.get(), "bulk-share"));
    EXPECT_TRUE(enabled(w.get(), "bulk-cancel"));
    for (auto* box : w->findChildren<QCheckBox*>()) EXPECT_FALSE(box->isEnabled());
  }
  {
    auto w = sheetFor({meta("a", "a.jpg", "image/jpeg", 1), meta("h", "h.heic", "image/heic", 1),
                       meta("p", "p.pdf", "application/pdf", 1, S::pending)},
                      false);
    pumpEvents();
    // Complete files are selected from the start, while the pending one is left out.
    EXPECT_EQ(w->selectedFileCuids(), (std::set<std::string>{"a", "h"}));
    EXPECT_TRUE(enabled(w.get(), "bulk-options"));  // a HEIC file is selected
    w->report(AttachmentBulkExportAction::saveTo);
    // Without the HEIC file only a JPEG is selected, so the options button is disabled and the
    // next report carries one file and no options.
    w->toggle("h");
    pumpEvents();
    EXPECT_FALSE(enabled(w.get(), "bulk-options"));
    w->report(AttachmentBulkExportAction::share);
    // Taking out "a" empties the selection, and the pending "p" cannot fill it again. Saving is
    // therefore disabled, but cancelling still works and reports zero files.
    w->toggle("a");
    w->toggle("p");  // not complete: stays out
    pumpEvents();
    EXPECT_FALSE(enabled(w.get(), "bulk-save"));
    EXPECT_TRUE(enabled(w.get(), "bulk-cancel"));
    w->report(AttachmentBulkExportAction::cancel);
    pumpEvents();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], std::make_pair(AttachmentBulkExportAction::saveTo, size_t{2}));
    EXPECT_EQ(got[1], std::make_pair(AttachmentBulkExportAction::share, size_t{1}));
    EXPECT_EQ(got[2], std::make_pair(AttachmentBulkExportAction::cancel, size_t{0}));
    EXPECT_EQ(gotOptions, (std::vector<bool>{true, false, false}));
  }
  {
    // While an export runs, even "Cancel" is disabled and toggling is ignored, so the selection
    // keeps its one file.
    auto w = sheetFor({meta("a", "a.jpg", "image/jpeg", 1)}, true);
    pumpEvents();
    for (const char* name : {"bulk-save", "bulk-share", "bulk-cancel", "bulk-options"})
      EXPECT_FALSE(enabled(w.get(), name)) << name;
    w->toggle("a");
    EXPECT_EQ(w->selectedFileCuids().size(), 1u);
  }
}

TEST_F(AttachmentExportTest, BulkOptionsCardShowsAndStoresTheApplicationsChoice) {
  using M = MediaImageExportMode;
  using R = MediaImageResizeOption;
  // These stored values must come back in the card as the mode, the size and the stripping of
  // metadata checked below.
  state().settingsState.userSettings->mediaSettings =
      std::make_shared<MediaSettingsData>(2, true, 1);
  std::optional<AttachmentExportOptions> passed;
  AttachmentBulkExportSheetW w(
      {meta("a", "a.jpg", "image/jpeg", 1), meta("h", "h.heic", "image/heic", 1)}, channel->dbid,
      false,
      [&](AttachmentBulkExportAction, std::vector<AttachmentMeta>,
          std::optional<AttachmentExportOptions> o) -> QCoro::Task<void> {
        passed = o;
        co_return;
      },
      &window);
  w.show();
  // Looks the card up anew at each call, after pumping, because a change rebuilds the sheet and an
  // older pointer may then be stale. Null means that the card is closed.
  const auto card = [&]() -> ImageExportOptionsCardW* {
    pumpEvents();
    for (auto* c : w.findChildren<ImageExportOptionsCardW*>())
      if (c->isVisibleTo(&w)) return c;
    return nullptr;
  };
  EXPECT_FALSE(card());  // closed until asked for
  w.findChild<QAbstractButton*>("bulk-options")->click();
  ASSERT_TRUE(card());
  EXPECT_EQ(card()->options().imageExportMode, M::originalOnly);
  EXPECT_EQ(card()->options().imageResizeOption, R::fit2048);
  EXPECT_TRUE(card()->options().stripMetadata);
  auto* strip = card()->findChild<QCheckBox*>("strip-metadata");
  ASSERT_TRUE(strip && strip->isVisibleTo(&w));
  EXPECT_TRUE(strip->isChecked());
  EXPECT_TRUE(card()->findChild<QComboBox*>("heic-export-mode")->isVisibleTo(&w));

  // After this click the pointer must not be used again, since the sheet is rebuilt.
  strip->click();
  pumpEvents();
  ASSERT_TRUE(card());  // the rebuilt sheet keeps the card open with the new value
  EXPECT_FALSE(card()->options().stripMetadata);
  const auto stored = worker().commandsOf("StoreUserSettingsCmd");
  ASSERT_EQ(stored.size(), 1u);
  vessa::Map expected;
  // The command holds the media settings and no other setting. Compared with the start values only
  // the middle one has changed, from true to false.
  expected[vessa::Value("mediaSettings")] = vessa::Value(MediaSettingsData(2, false, 1).toMap());
  EXPECT_EQ(StoreUserSettingsCmd::fromMap(stored[0]).settings, expected);
  EXPECT_FALSE(state().settingsState.userSettings->mediaSettings->stripMetadata);

  // The choice travels with the action (the export itself takes no options).
  w.report(AttachmentBulkExportAction::saveTo);
  pumpEvents();
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->imageExportMode, M::originalOnly);
  EXPECT_FALSE(passed->stripMetadata);
}

TEST_F(AttachmentExportTest, BulkExportOfAColumn) {
  openColumn();
  const auto m = message(2000);
  m->attachments = MsgDataAttachments(
      {meta("a", "a.jpg", "image/jpeg", 1), meta("b", "b.pdf", "application/pdf", 1),
       meta("c", "c.pdf", "application/pdf", 1, AttachmentStatus::pending)});
  // Share: every copy is handed over and deleted 60 s after the sheet returned.
  startDetached(column->openBulkExportSheetForMsg(m, channel), {});
  pumpEvents();
  ASSERT_EQ(column->overlayType(), ChatOverlayType::attachmentBulkExport);
  // All three files are passed straight to the column, past the sheet's own selection, so the
  // column itself has to leave out the pending one.
  startDetached(column->runBulkExport(
                    int(AttachmentBulkExportAction::share),
                    {m->attachments->items[0], m->attachments->items[1], m->attachments->items[2]}),
                {});
  // Each call plays the worker's answer to one export, so the share can start only after the
  // second.
  answerExport("a");
  answerExport("b");
  EXPECT_EQ(count("ExportAttachmentToTempCmd"), 2);  // the pending file is never exported
  // Both copies go out in a single share call under a common title, not one call per file.
  ASSERT_EQ(share->shared.size(), 1u);
  EXPECT_EQ(share->shared[0].first.size(), 2);
  EXPECT_EQ(share->shared[0].second, "Attachments");
  EXPECT_EQ(tmpFiles().size(), 2);
  advance(60s);
  EXPECT_TRUE(tmpFiles().isEmpty());

  // No copy at all: "Failed to export", the sheet stays.
  startDetached(column->openBulkExportSheetForMsg(m, channel), {});
  pumpEvents();
  startDetached(
      column->runBulkExport(int(AttachmentBulkExportAction::saveTo), {m->attachments->items[0]}),
      {});
  // An empty answer stands for a worker that made no copy. The sheet stays open, and the save
  // below goes on with it without opening a new one.
  answerExport(std::nullopt);
  EXPECT_TRUE(alerted("Failed to export"));
  EXPECT_EQ(column->overlayType(), ChatOverlayType::attachmentBulkExport);

  // Save into a folder: copies land there and go from "tmp" at once.
  ASSERT_TRUE(out.isValid());
  picker->folder = out.path();
  startDetached(column->runBulkExport(int(AttachmentBulkExportAction::saveTo),
                                      {m->attachments->items[0], m->attachments->items[1]}),
                {});
  answerExport("a");
  answerExport("b");
  // The saved names come from the attachments' metadata, not from the names of the temporary
  // copies.
  EXPECT_TRUE(QFileInfo::exists(out.filePath("a.jpg")));
  EXPECT_TRUE(QFileInfo::exists(out.filePath("b.pdf")));
  EXPECT_TRUE(alerted("Saved"));
  // The clock has not moved since the save, so these copies did not wait for the 60 s of a share.
  EXPECT_TRUE(tmpFiles().isEmpty());

  // The column goes mid bulk export: the copies already made are deleted.
  startDetached(column->openBulkExportSheetForMsg(m, channel), {});
  pumpEvents();
  startDetached(column->runBulkExport(int(AttachmentBulkExportAction::share),
                                      {m->attachments->items[0], m->attachments->items[1]}),
                {});
  // The first copy exists and the second is still being made when the column goes.
  const QString first = answerExport("a");
  delete column;
  column = nullptr;
  pumpEvents();
  // This answer arrives after the column has gone. Its copy must be deleted as well, and nothing
  // may be shared: the one share counted below is from the start of the test.
  answerExport("b");
  EXPECT_FALSE(QFileInfo::exists(first));
  EXPECT_TRUE(tmpFiles().isEmpty());
  EXPECT_EQ(share->shared.size(), 1u);
}

// A modal dialog runs its own event loop, in which its parent may go: no further dialog opens
// over a parent that no longer lives, and the copies nobody was asked about are deleted.
TEST_F(AttachmentExportTest, NoDialogOpensOverAParentThatWentDuringTheLastOne) {
  // One file: the row goes while the folder dialog is open.
  auto* row = new QWidget(&window);
  // The fake picker calls this while a dialog is open, so the row dies in the middle of the save()
  // call that was given it as parent.
  picker->duringDialog = [&](const QString&) {
    delete row;
    row = nullptr;
  };
  const QString copy = copyIn("1_copy");
  AttachmentCopyOps::save(row, copy, meta("f", "f.txt", "text/plain", 5), "[FILE-ROW]");
  // With no folder chosen, a second dialog asking for the file name would come next. Only the
  // first title may be recorded.
  EXPECT_EQ(picker->asked, std::vector<QString>{QStringLiteral("Save")});
  EXPECT_FALSE(QFileInfo::exists(copy));

  // Several files: the column goes while the first file's name is asked.
  picker->asked.clear();
  // The folder dialog passes untouched here. The column goes only when the name of the first file
  // is asked, which leaves one file with its dialog open and one not asked about yet.
  picker->duringDialog = [&](const QString& title) {
    if (title != QStringLiteral("Save a.jpg")) return;
    delete column;
    column = nullptr;
  };
  openColumn();
  const auto m = message(4000);
  m->attachments = MsgDataAttachments(
      {meta("a", "a.jpg", "image/jpeg", 1), meta("b", "b.pdf", "application/pdf", 1)});
  startDetached(column->openBulkExportSheetForMsg(m, channel), {});
  pumpEvents();
  startDetached(column->runBulkExport(int(AttachmentBulkExportAction::saveTo),
                                      {m->attachments->items[0], m->attachments->items[1]}),
                {});
  answerExport("a");
  answerExport("b");
  // "Save b.pdf" must be absent, since its dialog would have had a deleted parent.
  EXPECT_EQ(picker->asked,
            (std::vector<QString>{QStringLiteral("Save"), QStringLiteral("Save a.jpg")}));
  EXPECT_EQ(column, nullptr);
  // Covers both copies, the one whose dialog was open and the one whose turn never came.
  EXPECT_TRUE(tmpFiles().isEmpty());
}

TEST_F(AttachmentExportTest, NoAttachmentsOpensNothing) {
  openColumn();
  const auto m = message(3000);
  // The message has an attachment record, but an empty one, so the user gets an alert instead of a
  // sheet with nothing to choose.
  m->attachments = MsgDataAttachments();
  startDetached(column->openBulkExportSheetForMsg(m, channel), {});
  pumpEvents();
  EXPECT_EQ(column->overlayType(), ChatOverlayType::none);
  EXPECT_TRUE(alerted("No attachments"));
}

}  // namespace
