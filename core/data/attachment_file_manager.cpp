#include "core/data/attachment_file_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "core/data/attachment_wire_data.h"
#include "core/utilz/qlog.h"

namespace fs = std::filesystem;

struct AttachmentFileManager::Kind {
  const char* word;      // in log lines
  const char* notFound;  // the error of a read without a file
};

const AttachmentFileManager::Kind AttachmentFileManager::kAttachment{"attachment",
                                                                     "Attachment file not found"};
const AttachmentFileManager::Kind AttachmentFileManager::kThumbnail{"thumbnail",
                                                                    "Thumbnail not found"};

namespace {

constexpr const char* kBaseFolder = "a";

void requireValidId(const std::string& id) {
  // The id is not echoed: it may hold anything, control characters included.
  if (!AttachmentWireData::isValidAttachmentId(id))
    throw AttachmentPathRefused("Attachment id refused: not an id of this system's shape (1 to " +
                                std::to_string(AttachmentWireData::kMaxIdLength) +
                                " lower-case letters or digits)");
}

// An id as it may appear in a log line.
std::string loggableId(const std::string& id) {
  return AttachmentWireData::isValidAttachmentId(id) ? id : "(refused id)";
}

// `expected` must be its own resolved form: no link anywhere below the data directory.
void requireUnlinked(const fs::path& expected) {
  if (fs::weakly_canonical(expected) != expected)
    throw AttachmentPathRefused("Attachment path refused: " + expected.string() +
                                " resolves to a location outside its channel folder");
}

std::system_error posixError(const std::string& what, const fs::path& path) {
  return std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// O_NOFOLLOW: a link put in place after the check is refused rather than followed.
void writeWhole(const fs::path& path, const vessa::Bytes& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw posixError("Cannot open for writing", path);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto error = posixError("Cannot write", path);
      ::close(fd);
      throw error;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) throw posixError("Cannot close", path);
}

vessa::Bytes readWhole(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw posixError("Cannot open for reading", path);
  vessa::Bytes out;
  uint8_t buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto error = posixError("Cannot read", path);
      ::close(fd);
      throw error;
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  ::close(fd);
  return out;
}

}  // namespace

AttachmentFileManager::AttachmentFileManager(std::string dataDirectory,
                                             std::unique_ptr<CryptoIsolateManager> crypto)
    : dataDirectory_(std::move(dataDirectory)), crypto_(std::move(crypto)) {}

QCoro::Task<void> AttachmentFileManager::initialize() { co_await crypto_->initialize(); }

std::string AttachmentFileManager::attachmentsBasePath() const {
  return dataDirectory_ + "/" + kBaseFolder;
}

std::string AttachmentFileManager::getChannelPath(int64_t channelDbid) const {
  return attachmentsBasePath() + "/" + std::to_string(channelDbid);
}

std::string AttachmentFileManager::getFilePath(int64_t channelDbid,
                                               const std::string& fileId) const {
  requireValidId(fileId);
  return getChannelPath(channelDbid) + "/" + fileId;
}

std::string AttachmentFileManager::getThumbnailPath(int64_t channelDbid,
                                                    const std::string& thumbId) const {
  return getFilePath(channelDbid, thumbId);
}

fs::path AttachmentFileManager::checkedBaseDir() const {
  fs::path base = fs::weakly_canonical(fs::path(dataDirectory_)) / kBaseFolder;
  requireUnlinked(base);
  return base;
}

fs::path AttachmentFileManager::checkedChannelDir(int64_t channelDbid) const {
  fs::path dir = checkedBaseDir() / std::to_string(channelDbid);
  requireUnlinked(dir);
  return dir;
}

fs::path AttachmentFileManager::checkedFilePath(int64_t channelDbid, const std::string& id) const {
  requireValidId(id);
  fs::path file = checkedChannelDir(channelDbid) / id;
  requireUnlinked(file);
  return file;
}

bool AttachmentFileManager::createChannelDir(int64_t channelDbid) {
  fs::path dir = checkedChannelDir(channelDbid);
  if (fs::is_directory(fs::symlink_status(dir))) return false;
  fs::create_directories(dir);
  Qlog::log().debug("[ATTACH-FILE] Created channel directory: " + dir.string());
  return true;
}

void AttachmentFileManager::ensureChannelDir(int64_t channelDbid) { createChannelDir(channelDbid); }

QCoro::Task<int64_t> AttachmentFileManager::writeAttachment(int64_t channelDbid,
                                                            std::string channelUuid,
                                                            std::string fileId, vessa::Bytes plain,
                                                            vessa::Map params,
                                                            std::vector<int> cipherSequence) {
  co_return co_await writeFile(kAttachment, channelDbid, std::move(channelUuid), std::move(fileId),
                               std::move(plain), std::move(params), std::move(cipherSequence));
}

QCoro::Task<int64_t> AttachmentFileManager::writeThumbnail(int64_t channelDbid,
                                                           std::string channelUuid,
                                                           std::string thumbId, vessa::Bytes plain,
                                                           vessa::Map params,
                                                           std::vector<int> cipherSequence) {
  co_return co_await writeFile(kThumbnail, channelDbid, std::move(channelUuid), std::move(thumbId),
                               std::move(plain), std::move(params), std::move(cipherSequence));
}

QCoro::Task<int64_t> AttachmentFileManager::writeFile(const Kind& kind, int64_t channelDbid,
                                                      std::string channelUuid, std::string id,
                                                      vessa::Bytes plain, vessa::Map params,
                                                      std::vector<int> cipherSequence) {
  try {
    checkedFilePath(channelDbid, id);  // refuse before any folder is made or job is sent
    ensureChannelDir(channelDbid);
    CryptoResult result = co_await crypto_->encrypt(std::move(plain), std::move(channelUuid),
                                                    std::move(cipherSequence), false, std::nullopt,
                                                    std::move(params), 0);
    if (!result.isSuccess())
      throw std::runtime_error("ZAQ encryption failed: " + result.errorText().value_or(""));
    // Checked again: the folders may have changed while the job ran.
    fs::path path = checkedFilePath(channelDbid, id);
    writeWhole(path, result.data());
    auto n = static_cast<int64_t>(result.dataSize());
    Qlog::log().debug(std::string("[ATTACH-FILE] Wrote ") + kind.word + ": " + id + " (" +
                      std::to_string(n) + " bytes)");
    co_return n;
  } catch (const std::exception& e) {
    Qlog::log().error(
        std::string("[ATTACH-FILE] Failed to write ") + kind.word + ": " + loggableId(id), e);
    throw;
  }
}

void AttachmentFileManager::writeEncryptedFile(int64_t channelDbid, const std::string& id,
                                               const vessa::Bytes& encrypted) {
  try {
    checkedFilePath(channelDbid, id);
    ensureChannelDir(channelDbid);
    writeWhole(checkedFilePath(channelDbid, id), encrypted);
    Qlog::log().debug("[ATTACH-FILE] Wrote pre-encrypted file: " + id + " (" +
                      std::to_string(encrypted.size()) + " bytes)");
  } catch (const std::exception& e) {
    Qlog::log().error("[ATTACH-FILE] Failed to write encrypted file: " + loggableId(id), e);
    throw;
  }
}

QCoro::Task<vessa::Bytes> AttachmentFileManager::readAttachment(int64_t channelDbid,
                                                                std::string channelUuid,
                                                                std::string fileId,
                                                                vessa::Map params,
                                                                std::vector<int> cipherSequence) {
  co_return co_await readFile(kAttachment, channelDbid, std::move(channelUuid), std::move(fileId),
                              std::move(params), std::move(cipherSequence));
}

QCoro::Task<vessa::Bytes> AttachmentFileManager::readThumbnail(int64_t channelDbid,
                                                               std::string channelUuid,
                                                               std::string thumbId,
                                                               vessa::Map params,
                                                               std::vector<int> cipherSequence) {
  co_return co_await readFile(kThumbnail, channelDbid, std::move(channelUuid), std::move(thumbId),
                              std::move(params), std::move(cipherSequence));
}

QCoro::Task<vessa::Bytes> AttachmentFileManager::readFile(const Kind& kind, int64_t channelDbid,
                                                          std::string channelUuid, std::string id,
                                                          vessa::Map params,
                                                          std::vector<int> cipherSequence) {
  try {
    fs::path path = checkedFilePath(channelDbid, id);
    if (!fs::exists(fs::symlink_status(path)))
      throw fs::filesystem_error(kind.notFound, path,
                                 std::make_error_code(std::errc::no_such_file_or_directory));
    vessa::Bytes encrypted = readWhole(path);
    CryptoResult result =
        co_await crypto_->decrypt(std::move(encrypted), std::move(channelUuid),
                                  std::move(cipherSequence), std::nullopt, std::move(params), 0);
    if (!result.isSuccess())
      throw std::runtime_error("ZAQ decryption failed: " + result.errorText().value_or(""));
    Qlog::log().debug(std::string("[ATTACH-FILE] Read ") + kind.word + ": " + id + " (" +
                      std::to_string(result.dataSize()) + " bytes)");
    co_return std::move(result).data();
  } catch (const std::exception& e) {
    Qlog::log().error(
        std::string("[ATTACH-FILE] Failed to read ") + kind.word + ": " + loggableId(id), e);
    throw;
  }
}

void AttachmentFileManager::deleteAttachment(int64_t channelDbid, const std::string& fileId) {
  deleteFile(kAttachment, channelDbid, fileId);
}

void AttachmentFileManager::deleteThumbnail(int64_t channelDbid, const std::string& thumbId) {
  deleteFile(kThumbnail, channelDbid, thumbId);
}

void AttachmentFileManager::deleteFile(const Kind& kind, int64_t channelDbid,
                                       const std::string& id) {
  try {
    fs::path path = checkedFilePath(channelDbid, id);
    if (!fs::exists(fs::symlink_status(path))) return;
    fs::remove(path);
    Qlog::log().debug(std::string("[ATTACH-FILE] Deleted ") + kind.word + ": " + id);
  } catch (const std::exception& e) {
    Qlog::log().warning(
        std::string("[ATTACH-FILE] Failed to delete ") + kind.word + ": " + loggableId(id), e);
  }
}

void AttachmentFileManager::deleteMessageAttachments(int64_t channelDbid,
                                                     const MsgDataAttachments& attachments) {
  for (const auto& item : attachments.items) {
    deleteAttachment(channelDbid, item.fileCuid);
    if (item.thumbCuid) deleteThumbnail(channelDbid, *item.thumbCuid);
  }
  Qlog::log().debug("[ATTACH-FILE] Deleted " + std::to_string(attachments.count()) +
                    " attachments for message");
}

void AttachmentFileManager::deleteChannelFiles(int64_t channelDbid) {
  try {
    fs::path dir = checkedChannelDir(channelDbid);
    if (!fs::exists(fs::symlink_status(dir))) return;
    fs::remove_all(dir);
    Qlog::log().info("[ATTACH-FILE] Deleted channel directory: " + std::to_string(channelDbid));
  } catch (const std::exception& e) {
    Qlog::log().warning(
        "[ATTACH-FILE] Failed to delete channel directory: " + std::to_string(channelDbid), e);
  }
}

int64_t AttachmentFileManager::getChannelFileCount(int64_t channelDbid) {
  try {
    fs::path dir = checkedChannelDir(channelDbid);
    if (!fs::exists(fs::symlink_status(dir))) return 0;
    int64_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file()) ++count;
    return count;
  } catch (const std::exception& e) {
    Qlog::log().warning("[ATTACH-FILE] Failed to count channel files: " +
                        std::to_string(channelDbid) + ", " + e.what());
    return 0;
  }
}

void AttachmentFileManager::deleteAllFiles() {
  try {
    // remove_all removes a link in the base folder's place, never what it points to.
    fs::path base = fs::weakly_canonical(fs::path(dataDirectory_)) / kBaseFolder;
    if (!fs::exists(fs::symlink_status(base))) return;
    fs::remove_all(base);
    Qlog::log().info("[ATTACH-FILE] Deleted all attachments directory");
  } catch (const std::exception& e) {
    Qlog::log().warning("[ATTACH-FILE] Failed to delete all attachments directory", e);
  }
}
