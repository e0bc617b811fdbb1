// Reading, exporting and deleting attachments against a real record store, the real file
// manager on the crypto pool, and a temporary data directory.
#include "core/proc/attachments/app_actions_bg_attachments.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/async/clock.h"
#include "core/data/attachment_file_manager.h"
#include "core/data/my_vessa_attachments.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/zaq_data.h"
#include "core/utilz/id_utilz.h"
#include "core/utilz/secret_fingerprint.h"
#include "tests/core/async/run_task.h"
#include "tests/core/data/channel_store_fixture.h"
#include "tests/core/relay/relay_test_support.h"
#include "tests/core/zaq/zaq_test_support.h"

namespace {

namespace fs = std::filesystem;
using vornel_test::runTask;

// The fixture's channel lookup answers for this dbid alone, so the tests use kChan + 1, which is
// 5, as the unknown channel, and that 5 shows up in the expected log line.
constexpr int64_t kChan = 4;

// Joins a real file manager and record store to three scripted callbacks: channel lookup, message
// deletion and transfer cancel. Tests put encrypted files in place with store(), call actions,
// then check the disk, the record box, the captured log and the two recording vectors.
class AppActionsBGAttachmentsTest : public vornel_test::ChannelStoreTest {
 protected:
  // The order matters: the directories must exist before the file manager is initialized on them,
  // and files must be set before makeActions(), which dereferences it. The outside folder is a
  // sibling of the data folder, so a path that climbs out with ".." has somewhere real to land and
  // be noticed.
  AppActionsBGAttachmentsTest() {
    vornel_test::qtApp();
    zaqtest::ensureNative();
    dataDir = fs::path(dir) / "data";
    outside = fs::path(dir) / "outside";
    fs::create_directories(dataDir);
    fs::create_directories(outside);
    ChannelData::BlankArgs args;
    args.name = "films";
    channel = ChannelData::blank(args);
    channel->dbid = kChan;
    files = std::make_unique<AttachmentFileManager>(dataDir.string(),
                                                    std::make_unique<CryptoIsolateManager>());
    runTask(files->initialize());
    actions = makeActions(dataDir.string());
  }

  // Takes the data directory as a parameter so that a test can build a second instance with
  // another one while sharing the same file manager, boxes and recorders.
  std::unique_ptr<AppActionsBGAttachments> makeActions(const std::string& data) {
    return std::make_unique<AppActionsBGAttachments>(
        data, *files, boxes,
        [this](int64_t dbid) { return dbid == kChan ? channel : nullptr; },
        [this](int64_t, int64_t serial) -> QCoro::Task<bool> {
          // The serial is recorded before the answer is given, so refused deletions count too.
          // Serial 77 is the one message that exists; another serial, such as 78, gets false.
          deletedSerials.push_back(serial);
          co_return serial == 77;
        },
        [this](int64_t, std::string transferId) -> QCoro::Task<void> {
          // Recorded before the throw, so a cancel that fails still shows up as having been tried.
          cancelled.push_back(transferId);
          if (transferId == "boom") throw std::runtime_error("relay gone");
          co_return;
        });
  }

  // Writes straight through the file manager, with the crypto context built by the class under
  // test from the same channel. That match is what lets actions decrypt the file later. Each call
  // draws a new id, so stored files do not overwrite one another.
  std::string store(const std::string& plain, bool thumbnail = false) {
    const std::string id = IdUtilz::cuid2();
    const auto ctx = AppActionsBGAttachments::buildAttachmentCryptoContext(*channel);
    vessa::Bytes bytes(plain.begin(), plain.end());
    runTask(thumbnail ? files->writeThumbnail(kChan, channel->uuid, id, bytes, ctx.params(),
                                              ctx.cipherSequence())
                      : files->writeAttachment(kChan, channel->uuid, id, bytes, ctx.params(),
                                               ctx.cipherSequence()));
    return id;
  }
  std::optional<std::string> exportCopy(const std::string& id, const std::string& name) {
    return runTask(actions->exportAttachmentToTemp(kChan, id, name));
  }
  static std::string text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dataDir, outside;
  std::shared_ptr<ChannelData> channel;
  std::unique_ptr<AttachmentFileManager> files;
  // Declared before actions, as files is, so that both are destroyed after the object that was
  // built on them.
  MyVessaAttachments boxes{*root, cipher};
  std::unique_ptr<AppActionsBGAttachments> actions;
  std::vector<int64_t> deletedSerials;
  std::vector<std::string> cancelled;
};

TEST_F(AppActionsBGAttachmentsTest, ReadsFilesAndThumbnailsAndAnswersNoneOnFailure) {
  const std::string file = store("the whole file");
  const std::string thumb = store("tiny", true);
  const std::string whole = "the whole file";
  EXPECT_EQ(runTask(actions->loadAttachmentFile(kChan, file)),
            vessa::Bytes(whole.begin(), whole.end()));
  EXPECT_TRUE(runTask(actions->loadAttachmentThumbnail(kChan, thumb)));
  // A thumbnail never written; a channel nobody knows.
  EXPECT_FALSE(runTask(actions->loadAttachmentThumbnail(kChan, IdUtilz::cuid2())));
  // The file itself exists, so the missing channel is the sole reason for an empty answer.
  EXPECT_FALSE(runTask(actions->loadAttachmentFile(kChan + 1, file)));
  EXPECT_TRUE(logged("[AABG] loadAttachmentFile() channel not found: 5"));
  EXPECT_TRUE(logged("[AABG] loadAttachmentThumbnail() error for "));

  // A key without a record gives a null pointer rather than an empty record, while the log still
  // reports it as zero attachments.
  EXPECT_EQ(actions->loadAttachmentsMeta(kChan, 123), nullptr);
  EXPECT_TRUE(logged("[AABG] loadAttachmentsMeta() loaded 0 attachments for key: 123"));
}

TEST_F(AppActionsBGAttachmentsTest, ExportWritesAPrivateCopyUnderTheCleanedName) {
  const std::string id = store("report body");
  // The slash, the colon and the question mark each become an underscore, so "a/b:c?.txt" turns
  // into "a_b_c_.txt" behind a numeric prefix and a separating underscore.
  const auto path = exportCopy(id, "a/b:c?.txt");
  ASSERT_TRUE(path);
  const fs::path p(*path);
  EXPECT_EQ(p.parent_path(), dataDir / "tmp");
  const std::string name = p.filename().string();
  // The prefix holds digits, so the first underscore in the name is the separator. Without one,
  // the substr() calls below would throw or cut at the wrong place, hence the ASSERT.
  ASSERT_NE(name.find('_'), std::string::npos);
  EXPECT_EQ(name.substr(name.find('_')), "_a_b_c_.txt");
  EXPECT_GT(std::stoll(name.substr(0, name.find('_'))), 1'600'000'000'000LL);
  EXPECT_EQ(text(p), "report body");
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others, since the copy is decrypted content.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Clean-up removes the whole export folder, not just the files in it; a later export has to
  // create it again.
  actions->cleanupTempAttachments();
  EXPECT_FALSE(fs::exists(dataDir / "tmp"));
  EXPECT_TRUE(logged("[AABG] cleanupTempAttachments() deleted temp dir"));
}

TEST_F(AppActionsBGAttachmentsTest, ExportLogsTheFolderAndTheFingerprintOfTheName) {
  const std::string id = store("report body");
  const auto path = exportCopy(id, "passport scan.pdf");
  ASSERT_TRUE(path);
  const std::string copyName = fs::path(*path).filename().string();
  // "report body" is 11 bytes long. The folder is logged in plain form, but the last path part is
  // replaced by the fingerprint of the copy's full name, prefix included.
  EXPECT_TRUE(logged("[AABG] exportAttachmentToTemp() wrote 11 bytes → " +
                     (dataDir / "tmp" / secretFingerprint(copyName)).string()));
  // Neither a word of the user's file name nor the name of the copy on disk may reach the log.
  EXPECT_FALSE(logged("passport"));
  EXPECT_FALSE(logged(copyName));
}

TEST_F(AppActionsBGAttachmentsTest, HostileIdsAndNamesStayInsideTheirFolders) {
  const std::string id = store("payload");
  const std::string longName = std::string(300, 'n') + ".pdf";
  // Odd names are cleaned, not refused: each of these must still give a copy with the right
  // content directly inside the export folder. The name with the null byte needs its explicit
  // length of 8, as the literal would otherwise end after "nul".
  for (const std::string& name :
       std::vector<std::string>{"../../escape.txt", "..", "/etc/passwd", "..\\..\\x", "a\nb",
                                std::string("nul\0byte", 8), longName}) {
    SCOPED_TRACE(name);
    const auto path = exportCopy(id, name);
    ASSERT_TRUE(path);
    EXPECT_EQ(fs::path(*path).parent_path(), dataDir / "tmp");
    EXPECT_EQ(text(*path), "payload");
  }
  // Ids are treated the other way round from names: one that is not a plain file name is refused,
  // for export and for loading alike, because it picks the file to read.
  for (const std::string badId : {"../outside/x", "..", "a/b", "", "/etc/passwd"}) {
    SCOPED_TRACE(badId);
    EXPECT_FALSE(exportCopy(badId, "x.txt"));
    EXPECT_FALSE(runTask(actions->loadAttachmentFile(kChan, badId)));
  }
  EXPECT_TRUE(fs::is_empty(outside));
  // A name too long for the file system still exports, cut and with its extension.
  const auto longCopy = exportCopy(id, longName);
  ASSERT_TRUE(longCopy);
  EXPECT_LE(fs::path(*longCopy).filename().string().size(), 255u);
  EXPECT_TRUE(fs::path(*longCopy).filename().string().ends_with("nnn.pdf"));

  // An empty copy is no copy.
  const std::string empty = store("");
  // Starts from a missing folder, so the check after the export shows that a refused export leaves
  // none behind. The symlink step below needs this too, since the link cannot be created while
  // "tmp" exists.
  actions->cleanupTempAttachments();
  EXPECT_FALSE(exportCopy(empty, "empty.txt"));
  EXPECT_FALSE(fs::exists(dataDir / "tmp"));

  // "tmp" replaced by a link: nothing is written through it, and clean-up drops the link only.
  fs::create_directory_symlink(outside, dataDir / "tmp");
  EXPECT_FALSE(exportCopy(id, "x.txt"));
  actions->cleanupTempAttachments();
  // symlink_status() looks at the link itself. A plain exists() would follow it and could miss a
  // link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dataDir / "tmp")));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::is_empty(outside));

  // Without a data directory there is no export folder at all.
  auto homeless = makeActions("");
  EXPECT_FALSE(runTask(homeless->exportAttachmentToTemp(kChan, id, "x.txt")));
  homeless->cleanupTempAttachments();
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(AppActionsBGAttachmentsTest, DeletingRemovesFilesRecordAndMessage) {
  struct Case {
    // A serial asks for the message to be deleted, a transferId asks for a cancel first, and an
    // answer of nullopt means success. Each may be absent independently of the others.
    std::optional<int64_t> serial;
    std::optional<std::string> transferId;
    std::optional<std::string> answer;
  };
  // Serial 78 is refused by the fixture's callback, so that case ends with an error text, yet the
  // checks in the loop still demand that its files and record are gone.
  const std::vector<Case> cases = {
      {77, std::nullopt, std::nullopt},
      {78, "t-1", "Message not found for deletion (serial=78)"},
      {std::nullopt, "boom", std::nullopt},  // a failing cancel does not stop the deletion
  };
  int64_t key = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(key);
    const std::string file = store("file");
    const std::string thumb = store("thumb", true);
    // The delete call gets no file ids, just the key, so both the file and its thumbnail can be
    // found through this record alone. It therefore has to be read before it is removed.
    AttachmentMetaOptions options;
    options.thumbCuid = thumb;
    auto record = std::make_shared<MsgDataAttachments>(
        std::vector<AttachmentMeta>{AttachmentMeta(file, "f.bin", "application/octet-stream", 4,
                                                   options)});
    boxes.storeAttachments(kChan, channel->attachmentsBoxCuid, key, record);
    // The recorders belong to the fixture and would add up over the cases; the counts below are
    // per case.
    cancelled.clear();
    deletedSerials.clear();

    EXPECT_EQ(runTask(actions->deleteAttachmentMessage(kChan, key, c.serial, c.transferId)),
              c.answer);
    EXPECT_FALSE(fs::exists(files->getFilePath(kChan, file)));
    EXPECT_FALSE(fs::exists(files->getThumbnailPath(kChan, thumb)));
    EXPECT_EQ(boxes.loadAttachments(kChan, channel->attachmentsBoxCuid, key), nullptr);
    // A callback runs exactly once when its argument is given and not at all when it is absent.
    EXPECT_EQ(cancelled.size(), c.transferId ? 1u : 0u);
    EXPECT_EQ(deletedSerials.size(), c.serial ? 1u : 0u);
    ++key;
  }
  EXPECT_TRUE(logged("[AABG] deleteAttachmentMessage() cancel failed, continuing: relay gone"));
  EXPECT_TRUE(logged("no messageSerial provided"));
  EXPECT_EQ(runTask(actions->deleteAttachmentMessage(kChan + 1, 1, 1, std::nullopt)),
            "Channel not found");
}

// What one handler sent, read back through the protocol's map form.
struct Replies {
  // The returned function keeps a pointer to this object, so a Replies must outlive the handler it
  // is passed to. Messages are stored as maps, which also proves that their fields survive the
  // conversion.
  AppActionsBGAttachments::Send send() {
    return [this](const IsoCmd& m) { maps.push_back(m.toMap()); };
  }
  template <typename R>
  R only() const {
    // Checks for a single answer, then decodes it without removing it, so it can be called
    // repeatedly. With no answer at all, at(0) throws and the test fails.
    EXPECT_EQ(maps.size(), 1u);
    return R::fromMap(maps.at(0));
  }
  std::vector<vessa::Map> maps;
};

TEST_F(AppActionsBGAttachmentsTest, HandlersAnswerEachCommandOnceWithItsResult) {
  const std::string file = store("file body");
  auto record = std::make_shared<MsgDataAttachments>(
      std::vector<AttachmentMeta>{AttachmentMeta(file, "f.txt", "text/plain", 9)});
  boxes.storeAttachments(kChan, channel->attachmentsBoxCuid, 500, record);
  {
    Replies r;
    runTask(actions->loadAttachmentsMetaCmd(LoadAttachmentsMetaCmd(3, kChan, 500), r.send()));
    const auto meta = r.only<LoadAttachmentsMetaResult>();
    EXPECT_EQ(meta.id, 3);
    EXPECT_TRUE(meta.success);
    ASSERT_TRUE(meta.meta);
    EXPECT_EQ(MsgDataAttachments::fromMap(*meta.meta).items.at(0).fileCuid, file);
  }
  {
    Replies r;
    // Key 501 has no record. The handler must still reply, with success false and no meta, or the
    // caller would wait for an answer that never comes.
    runTask(actions->loadAttachmentsMetaCmd(LoadAttachmentsMetaCmd(4, kChan, 501), r.send()));
    EXPECT_FALSE(r.only<LoadAttachmentsMetaResult>().success);
    EXPECT_FALSE(r.only<LoadAttachmentsMetaResult>().meta);
  }
  {
    Replies ok, missing;
    runTask(actions->loadAttachmentFileCmd(LoadAttachmentFileCmd(5, kChan, file), ok.send()));
    // Adding "x" gives an id that was never stored, so the failed read must come back as a reply
    // and not as an exception.
    runTask(actions->loadAttachmentThumbnailCmd(LoadAttachmentThumbnailCmd(6, kChan, file + "x"),
                                                missing.send()));
    const auto got = ok.only<LoadAttachmentFileResult>();
    EXPECT_TRUE(got.success);
    EXPECT_EQ(got.bytes, vessa::Bytes({'f', 'i', 'l', 'e', ' ', 'b', 'o', 'd', 'y'}));
    EXPECT_FALSE(missing.only<LoadAttachmentThumbnailResult>().success);
    EXPECT_FALSE(missing.only<LoadAttachmentThumbnailResult>().bytes);
  }
  {
    Replies r;
    runTask(actions->exportAttachmentToTempCmd(ExportAttachmentToTempCmd(7, kChan, file, "f.txt"),
                                               r.send()));
    const auto exported = r.only<ExportAttachmentToTempResult>();
    EXPECT_TRUE(exported.success);
    ASSERT_TRUE(exported.path);
    EXPECT_EQ(text(*exported.path), "file body");
    EXPECT_TRUE(logged(", name=" + secretFingerprint("f.txt")));
    EXPECT_FALSE(logged("f.txt"));
  }
  {
    Replies r;
    // The command takes the transferId before the serial, the reverse of
    // deleteAttachmentMessage(). This block has to stay last, because it deletes the record and
    // the file that the blocks above read.
    runTask(actions->deleteAttachmentMessageCmd(
        DeleteAttachmentMessageCmd(8, kChan, 500, std::nullopt, 78), r.send()));
    const auto deleted = r.only<DeleteAttachmentMessageResult>();
    EXPECT_FALSE(deleted.success);
    EXPECT_EQ(deleted.error, "Message not found for deletion (serial=78)");
  }
  EXPECT_TRUE(logged("[PBGi] _deleteAttachmentMessageCmd() channel=4, key=500"));
}

TEST_F(AppActionsBGAttachmentsTest, ClosedWhileACancelWaitsAnswersFailureAndTouchesNothing) {
  // Declared before slow, whose cancel callback holds a reference to it.
  VirtualClock clock;
  auto slow = std::make_unique<AppActionsBGAttachments>(
      dataDir.string(), *files, boxes, [this](int64_t) { return channel; },
      [](int64_t, int64_t) -> QCoro::Task<bool> { co_return true; },
      [&clock](int64_t, std::string) -> QCoro::Task<void> {
        // Suspends the deletion inside the cancel step until the test moves the clock, which gives
        // a fixed moment at which to destroy the object.
        co_await clock.sleep(std::chrono::seconds(1));
      });
  const std::string file = store("kept");
  auto record = std::make_shared<MsgDataAttachments>(
      std::vector<AttachmentMeta>{AttachmentMeta(file, "k.txt", "text/plain", 4)});
  boxes.storeAttachments(kChan, channel->attachmentsBoxCuid, 600, record);

  Replies r;
  const DeleteAttachmentMessageCmd cmd(9, kChan, 600, std::string("c_600"), 1);
  auto running = vornel_test::startTask(slow->deleteAttachmentMessageCmd(cmd, r.send()));
  ASSERT_FALSE(running->ended());
  // Destroys the object while its coroutine is suspended. After resuming, the handler has to
  // notice this before it uses any member, and still send its one reply.
  slow.reset();
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(running->ended());
  const auto answer = r.only<DeleteAttachmentMessageResult>();
  EXPECT_FALSE(answer.success);
  EXPECT_EQ(answer.error, "AppActionsBGAttachments is closed");
  // The cancel comes before any removal, so closing at that point must leave both the file and the
  // record in place.
  EXPECT_TRUE(fs::exists(files->getFilePath(kChan, file)));
  EXPECT_NE(boxes.loadAttachments(kChan, channel->attachmentsBoxCuid, 600), nullptr);
}

}  // namespace
