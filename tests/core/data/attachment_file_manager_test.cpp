// The encrypted attachment files on the real crypto worker pool, in a temporary data
// directory: round trips, what lands on disk, failures, deletions, and ids or folders that
// try to lead outside the channel's folder.
#include "core/data/attachment_file_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/data/records/attachment_wire_data.h"
#include "core/utilz/id_utilz.h"
#include "core/zaq/cipher_constants.h"
#include "tests/core/async/run_task.h"
#include "tests/core/qlog_capture.h"
#include "tests/core/qt_test_app.h"
#include "tests/core/zaq/zaq_test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kChan = 3;

vessa::Bytes bytesOf(const std::string& s) { return vessa::Bytes(s.begin(), s.end()); }

std::string fileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> treeOf(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.insert(fs::relative(e.path(), root).string());
  return out;
}

// The real file calls, with one call made to fail or preceded by a change of the folders.
class InjectedFiles : public AttachmentFileSystem {
 public:
  std::function<void(const std::string& name)> beforeOpen;
  std::function<void()> beforeRename;
  bool failWrites = false;

  int openAt(int parent, const std::string& name, int flags, mode_t mode) override {
    if (beforeOpen) beforeOpen(name);
    return AttachmentFileSystem::openAt(parent, name, flags, mode);
  }
  ssize_t write(int fd, const void* data, size_t size) override {
    if (!failWrites) return AttachmentFileSystem::write(fd, data, size);
    // Half of it lands, then the disk is full.
    if (size > 1) return AttachmentFileSystem::write(fd, data, size / 2);
    errno = ENOSPC;
    return -1;
  }
  int renameAt(int fromDir, const std::string& from, int toDir, const std::string& to) override {
    if (beforeRename) beforeRename();
    return AttachmentFileSystem::renameAt(fromDir, from, toDir, to);
  }
};

class AttachmentFileManagerTest : public ::testing::Test {
 protected:
  AttachmentFileManagerTest() {
    vornel_test::qtApp();
    char tmpl[] = "/tmp/vornel-attfiles-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    dataDir_ = root_ / "data";
    outside_ = root_ / "outside";
    fs::create_directories(dataDir_);
    fs::create_directories(outside_);
    files_ = std::make_unique<AttachmentFileManager>(dataDir_.string(),
                                                     std::make_unique<CryptoIsolateManager>());
  }
  ~AttachmentFileManagerTest() override { fs::remove_all(root_); }

  void initialize() { vornel_test::runTask(files_->initialize()); }
  // A started manager whose file calls go through the returned layer.
  InjectedFiles& useInjectedFiles() {
    auto injected = std::make_unique<InjectedFiles>();
    InjectedFiles& layer = *injected;
    files_ = std::make_unique<AttachmentFileManager>(
        dataDir_.string(), std::make_unique<CryptoIsolateManager>(), std::move(injected));
    initialize();
    return layer;
  }

  int64_t write(const std::string& id, const std::string& plain, bool thumbnail = false) {
    auto task = thumbnail ? files_->writeThumbnail(kChan, uuid_, id, bytesOf(plain),
                                                   zaqtest::paramsWithRoot(), ciphers_)
                          : files_->writeAttachment(kChan, uuid_, id, bytesOf(plain),
                                                    zaqtest::paramsWithRoot(), ciphers_);
    return vornel_test::runTask(std::move(task));
  }
  std::string read(const std::string& id, bool thumbnail = false) {
    auto task = thumbnail
                    ? files_->readThumbnail(kChan, uuid_, id, zaqtest::paramsWithRoot(), ciphers_)
                    : files_->readAttachment(kChan, uuid_, id, zaqtest::paramsWithRoot(), ciphers_);
    auto plain = vornel_test::runTask(std::move(task));
    return std::string(plain.begin(), plain.end());
  }
  fs::path channelDir() const { return dataDir_ / "a" / std::to_string(kChan); }
  size_t linesWith(const std::string& text) const {
    auto lines = capture_.lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
      return l.find(text) != std::string::npos;
    }));
  }

  vornel_test::QlogCapture capture_;
  fs::path root_, dataDir_, outside_;
  std::unique_ptr<AttachmentFileManager> files_;
  std::string uuid_ = IdUtilz::uuidV4();
  std::vector<int> ciphers_{CipherConstants::aes256Gcm, CipherConstants::xChaCha20Poly1305};
};

TEST_F(AttachmentFileManagerTest, PathsFollowTheDataDirectoryLayout) {
  const std::string d = dataDir_.string();
  EXPECT_EQ(files_->attachmentsBasePath(), d + "/a");
  EXPECT_EQ(files_->getChannelPath(12), d + "/a/12");
  EXPECT_EQ(files_->getFilePath(12, "abc123"), d + "/a/12/abc123");
  EXPECT_EQ(files_->getThumbnailPath(12, "t1"), d + "/a/12/t1");
}

TEST_F(AttachmentFileManagerTest, FilesAreStoredEncryptedAndReadBack) {
  initialize();
  const std::string plain = "PLAINTEXT-MARKER the quick brown fox " + std::string(5000, 'x');
  const std::string fileId = IdUtilz::cuid2(), thumbId = IdUtilz::cuid2();
  ASSERT_FALSE(fs::exists(dataDir_ / "a"));

  int64_t n = write(fileId, plain);
  EXPECT_TRUE(fs::is_directory(channelDir()));  // base and channel folder made on the way
  const std::string onDisk = fileText(channelDir() / fileId);
  EXPECT_EQ(n, static_cast<int64_t>(onDisk.size()));
  EXPECT_NE(n, static_cast<int64_t>(plain.size()));  // the encrypted length, not the plain one
  EXPECT_EQ(onDisk.find("PLAINTEXT-MARKER"), std::string::npos);
  EXPECT_EQ(onDisk.find("xxxxxxxx"), std::string::npos);
  EXPECT_EQ(read(fileId), plain);
  // A large one, sealed and written in pieces.
  const std::string largePlain = plain + std::string(9 << 20, 'y') + "END";
  const std::string largeFileId = IdUtilz::cuid2();
  const int64_t largeWritten = write(largeFileId, largePlain);
  EXPECT_EQ(largeWritten, static_cast<int64_t>(fs::file_size(channelDir() / largeFileId)));
  EXPECT_EQ(read(largeFileId), largePlain);

  write(thumbId, "THUMB-MARKER", true);
  EXPECT_EQ(fileText(channelDir() / thumbId).find("THUMB-MARKER"), std::string::npos);
  EXPECT_EQ(read(thumbId, true), "THUMB-MARKER");
  EXPECT_EQ(linesWith("[ATTACH-FILE] Wrote thumbnail: " + thumbId), 1u);

  // Received bytes are stored unchanged and read like our own.
  const std::string copyId = IdUtilz::cuid2();
  files_->writeEncryptedFile(kChan, copyId, bytesOf(onDisk));
  EXPECT_EQ(fileText(channelDir() / copyId), onDisk);
  EXPECT_EQ(read(copyId), plain);

  // A stored file held open reads by offset, and keeps reading the file it opened when its
  // name is written anew; a read past its length fails instead of coming back short.
  const std::string largeId = IdUtilz::cuid2();
  std::string large(2 * 1024 * 1024 + 777, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 4096);
  files_->writeEncryptedFile(kChan, largeId, bytesOf(large));
  const auto open = files_->openEncryptedFile(kChan, largeId);
  ASSERT_EQ(open->size(), static_cast<int64_t>(large.size()));
  files_->writeEncryptedFile(kChan, largeId, bytesOf("replaced"));
  std::string pieced(large.size(), '\0');
  const size_t half = large.size() / 2 + 3;
  open->readAt(static_cast<int64_t>(half), reinterpret_cast<uint8_t*>(pieced.data()) + half,
               large.size() - half);
  open->readAt(0, reinterpret_cast<uint8_t*>(pieced.data()), half);
  EXPECT_EQ(pieced, large);
  uint8_t past[8];
  EXPECT_THROW(open->readAt(open->size() - 4, past, sizeof past), std::runtime_error);

  fs::create_directories(channelDir() / "sub");
  EXPECT_EQ(files_->getChannelFileCount(kChan), 5);
  EXPECT_EQ(files_->getChannelFileCount(kChan + 1), 0);
}

TEST_F(AttachmentFileManagerTest, ReadFailuresAreReportedAndLoggedOnce) {
  initialize();
  const std::string missing = IdUtilz::cuid2();
  try {
    read(missing);
    FAIL() << "a missing file must not read";
  } catch (const fs::filesystem_error& e) {
    EXPECT_NE(std::string(e.what()).find("Attachment file not found"), std::string::npos);
    EXPECT_EQ(e.path1(), channelDir() / missing);
  }
  EXPECT_EQ(linesWith("[ATTACH-FILE] Failed to read attachment: " + missing), 1u);
  try {
    files_->openEncryptedFile(kChan, missing);
    FAIL() << "a missing file must not open";
  } catch (const fs::filesystem_error& e) {
    EXPECT_NE(std::string(e.what()).find("Attachment file not found"), std::string::npos);
  }
  EXPECT_THROW(read(missing, true), fs::filesystem_error);
  EXPECT_EQ(linesWith("Thumbnail not found"), 1u);

  // Bytes that are not our encryption fail in the pool and come back as an error.
  const std::string forged = IdUtilz::cuid2();
  files_->writeEncryptedFile(kChan, forged, bytesOf(std::string(200, 'z')));
  try {
    read(forged);
    FAIL() << "forged bytes must not decrypt";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("ZAQ decryption failed: ", 0), 0u) << e.what();
  }
}

TEST_F(AttachmentFileManagerTest, DeletionsTolerateMissingFiles) {
  initialize();
  const std::string a = IdUtilz::cuid2(), aThumb = IdUtilz::cuid2(), b = IdUtilz::cuid2();
  write(a, "one");
  write(aThumb, "one-thumb", true);
  write(b, "two");
  fs::remove(channelDir() / a);  // already gone

  AttachmentMetaOptions withThumb;
  withThumb.thumbCuid = aThumb;
  MsgDataAttachments message({AttachmentMeta(a, "a.jpg", "image/jpeg", 3, withThumb),
                              AttachmentMeta(b, "b.pdf", "application/pdf", 3)});
  files_->deleteMessageAttachments(kChan, message);
  EXPECT_EQ(files_->getChannelFileCount(kChan), 0);
  EXPECT_EQ(linesWith("[WARNING]"), 0u);
  EXPECT_EQ(linesWith("[ATTACH-FILE] Deleted 2 attachments for message"), 1u);

  write(a, "again");
  files_->deleteChannelFiles(kChan);
  EXPECT_FALSE(fs::exists(channelDir()));
  files_->deleteChannelFiles(kChan);  // nothing left: no error
  write(a, "again");
  files_->deleteAllFiles();
  EXPECT_FALSE(fs::exists(dataDir_ / "a"));
  EXPECT_EQ(linesWith("[WARNING]"), 0u);
}

TEST_F(AttachmentFileManagerTest, HostileIdsAreRefusedAndTouchNothing) {
  initialize();
  // Victims where a hostile id would lead.
  fs::create_directories(channelDir());
  std::ofstream(dataDir_ / "a" / "x") << "victim";
  std::ofstream(outside_ / "victim") << "victim";
  const auto before = treeOf(root_);

  const std::vector<std::string> ids{
      "../x",
      "..",
      ".",
      (outside_ / "victim").string(),
      "/etc/passwd",
      "",
      std::string(AttachmentWireData::kMaxIdLength + 1, 'a'),
      std::string("abc\0def", 7),
      "ABCdef",
      "a.b",
      "a b",
      "a/b",
      "a\\b",
      "a\nb",
  };
  for (const auto& id : ids) {
    SCOPED_TRACE("id #" + std::to_string(&id - ids.data()));
    EXPECT_THROW(files_->getFilePath(kChan, id), AttachmentPathRefused);
    EXPECT_THROW(files_->writeEncryptedFile(kChan, id, bytesOf("evil")), AttachmentPathRefused);
    EXPECT_THROW(write(id, "evil"), AttachmentPathRefused);
    EXPECT_THROW(read(id), AttachmentPathRefused);
    files_->deleteAttachment(kChan, id);
    files_->deleteThumbnail(kChan, id);
  }
  EXPECT_EQ(treeOf(root_), before);
  EXPECT_EQ(fileText(dataDir_ / "a" / "x"), "victim");
  EXPECT_EQ(linesWith("[ATTACH-FILE] Failed to delete attachment: (refused id)"), ids.size());
  // A 32-character id is still one of ours.
  EXPECT_NO_THROW(files_->writeEncryptedFile(kChan, std::string(32, 'a'), bytesOf("ok")));
}

TEST_F(AttachmentFileManagerTest, LinkedFoldersAndFilesAreRefused) {
  initialize();
  const std::string id = IdUtilz::cuid2();
  std::ofstream(outside_ / id) << "outside secret";
  fs::create_directories(dataDir_ / "a");
  fs::create_directory_symlink(outside_, channelDir());  // channel folder -> outside
  const auto before = treeOf(outside_);

  EXPECT_THROW(files_->writeEncryptedFile(kChan, IdUtilz::cuid2(), bytesOf("evil")),
               AttachmentPathRefused);
  EXPECT_THROW(write(IdUtilz::cuid2(), "evil"), AttachmentPathRefused);
  EXPECT_THROW(read(id), AttachmentPathRefused);
  files_->deleteAttachment(kChan, id);
  files_->deleteChannelFiles(kChan);
  EXPECT_EQ(files_->getChannelFileCount(kChan), 0);
  EXPECT_EQ(treeOf(outside_), before);
  EXPECT_EQ(fileText(outside_ / id), "outside secret");
  EXPECT_TRUE(fs::is_symlink(channelDir()));

  // The base folder as a link, and a linked file inside a real channel folder.
  fs::remove(channelDir());
  fs::remove(dataDir_ / "a");
  fs::create_directory_symlink(outside_, dataDir_ / "a");
  EXPECT_THROW(files_->ensureChannelDir(kChan), AttachmentPathRefused);
  EXPECT_FALSE(fs::exists(outside_ / std::to_string(kChan)));
  fs::remove(dataDir_ / "a");
  fs::create_directories(channelDir());
  fs::create_symlink(outside_ / id, channelDir() / id);
  EXPECT_THROW(read(id), AttachmentPathRefused);
  EXPECT_THROW(files_->openEncryptedFile(kChan, id), AttachmentPathRefused);
  EXPECT_THROW(files_->writeEncryptedFile(kChan, id, bytesOf("evil")), AttachmentPathRefused);
  files_->deleteAttachment(kChan, id);
  EXPECT_EQ(fileText(outside_ / id), "outside secret");
  EXPECT_EQ(treeOf(outside_), before);

  // A data directory reached through a link of its own is fine.
  fs::remove_all(dataDir_ / "a");
  fs::create_directory_symlink(dataDir_, root_ / "datalink");
  AttachmentFileManager viaLink((root_ / "datalink").string(),
                                std::make_unique<CryptoIsolateManager>());
  EXPECT_NO_THROW(viaLink.writeEncryptedFile(kChan, id, bytesOf("ok")));
  EXPECT_EQ(fileText(channelDir() / id), "ok");
}

}  // namespace

namespace {

// A failed write leaves the file that was there, and no temporary file behind.
TEST_F(AttachmentFileManagerTest, AFailedWriteKeepsTheOldFile) {
  InjectedFiles& layer = useInjectedFiles();
  const std::string id = IdUtilz::cuid2();
  files_->writeEncryptedFile(kChan, id, bytesOf("old contents"));
  write(IdUtilz::cuid2(), "another file");

  layer.failWrites = true;
  EXPECT_THROW(files_->writeEncryptedFile(kChan, id, bytesOf("new contents")), std::system_error);
  EXPECT_THROW(write(id, "new plain"), std::system_error);
  // A large file is written while its layers still run: the full disk ends them too.
  EXPECT_THROW(write(id, std::string((9 << 20) + 5, 'p')), std::system_error);
  EXPECT_EQ(fileText(channelDir() / id), "old contents");
  EXPECT_TRUE(fs::is_empty(dataDir_ / "a" / AttachmentFileManager::kTempFolder));
  EXPECT_EQ(files_->getChannelFileCount(kChan), 2);
  EXPECT_EQ(linesWith("[ATTACH-FILE] Failed to write attachment: " + id + "\n"), 2u);

  // Temporary files that an interrupted run left are removed at start-up.
  std::ofstream(dataDir_ / "a" / AttachmentFileManager::kTempFolder / "123-left") << "partial";
  initialize();
  EXPECT_FALSE(fs::exists(dataDir_ / "a" / AttachmentFileManager::kTempFolder));
  EXPECT_EQ(fileText(channelDir() / id), "old contents");
}

// The manager destroyed while a large file is sealed and written on the pool: the write fails
// with TaskScopeClosed once its job is back, nothing lands in the channel folder, and the
// temporary file it leaves is removed at the next start.
TEST_F(AttachmentFileManagerTest, DestroyingTheManagerDuringALargeWriteEndsItCleanly) {
  initialize();
  const std::string id = IdUtilz::cuid2();
  auto writing = files_->writeAttachment(kChan, uuid_, id, vessa::Bytes((9 << 20) + 3, 7),
                                         zaqtest::paramsWithRoot(), ciphers_);
  files_.reset();
  EXPECT_THROW(vornel_test::runTask(std::move(writing)), TaskScopeClosed);
  EXPECT_FALSE(fs::exists(channelDir() / id));
  files_ = std::make_unique<AttachmentFileManager>(dataDir_.string(),
                                                   std::make_unique<CryptoIsolateManager>());
  initialize();
  EXPECT_FALSE(fs::exists(dataDir_ / "a" / AttachmentFileManager::kTempFolder));
}

// A folder swapped for a link to elsewhere in the middle of a write: before the channel
// folder is opened the write is refused; after, the file lands in the folder that was opened.
TEST_F(AttachmentFileManagerTest, AFolderSwappedForALinkDuringAWriteLeadsNowhereElse) {
  InjectedFiles& layer = useInjectedFiles();
  files_->ensureChannelDir(kChan);
  const fs::path moved = dataDir_ / "moved";
  auto swapChannelFolder = [&] {
    fs::rename(channelDir(), moved);
    fs::create_directory_symlink(outside_, channelDir());
  };
  auto undoSwap = [&] {
    fs::remove(channelDir());
    fs::rename(moved, channelDir());
  };

  layer.beforeOpen = [&](const std::string& name) {
    if (name != std::to_string(kChan)) return;
    layer.beforeOpen = nullptr;
    swapChannelFolder();
  };
  EXPECT_THROW(files_->writeEncryptedFile(kChan, IdUtilz::cuid2(), bytesOf("evil")),
               AttachmentPathRefused);
  EXPECT_TRUE(fs::is_empty(outside_));
  undoSwap();

  const std::string id = IdUtilz::cuid2();
  layer.beforeRename = [&] {
    layer.beforeRename = nullptr;
    swapChannelFolder();
  };
  files_->writeEncryptedFile(kChan, id, bytesOf("contents"));
  EXPECT_TRUE(fs::is_empty(outside_));
  EXPECT_EQ(fileText(moved / id), "contents");
  undoSwap();
}

}  // namespace
