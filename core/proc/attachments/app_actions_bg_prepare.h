// Attachment preparation of the background worker's actions: while the user picks files, each
// one is turned into the inputs it will be sent as (by the image export settings: HEIC/HEIF
// to JPEG, metadata stripping, resizing), analysed, and given an encrypted thumbnail in the
// channel's attachment folder; the items are kept by the picker's package id so that the
// picker shows thumbnails at once and the send reuses them. The same rule of inputs serves
// the send itself.
//
// Packages live only in this object (a plain map of the single-threaded worker, touched only
// between waits); a restarted worker has none. When stripping is asked for and a file whose
// format carries metadata cannot be stripped (no converter), the answer names the file.
//
// Closing (destroying) the object while an operation waits ends it with TaskScopeClosed; its
// handler then answers the command's failure without touching the object.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/task_scope.h"
#include "core/data/records/media_settings_data.h"
#include "core/proc/attachments/native_image_converter.h"
#include "core/proc/attachments/prepared_attachment_package.h"
#include "core/proc/cmd/iso_cmds.h"

class AppActionsBGTransfers;
class AttachmentFileManager;
class ProcBgEntry;
class UISendAbstract;
struct ChannelState;

class AppActionsBGPrepare {
 public:
  static constexpr const char* kMismatch = "Prepared package/channel mismatch";
  static constexpr const char* kHeicUnsupported =
      "HEIC/HEIF conversion is not supported on this platform. Files will be sent in original "
      "HEIC format without metadata stripping or thumbnails.";
  static constexpr int kJpegQuality = 85;
  static constexpr int kPngQuality = 100;

  using ChannelLookup = std::function<std::shared_ptr<ChannelState>(int64_t channelDbid)>;

  // `ui` gives the background activity; `transfers` sends the progress notices.
  AppActionsBGPrepare(AttachmentFileManager& files, ChannelLookup channels, UISendAbstract& ui,
                      AppActionsBGTransfers& transfers);

  static void registerHandlers(ProcBgEntry& entry, std::function<AppActionsBGPrepare*()> actions);

  struct PrepareAnswer {
    bool success = false;
    std::string package;
    std::vector<vessa::Map> items;
    std::optional<std::string> error;
  };
  QCoro::Task<PrepareAnswer> prepareAttachmentsForPackage(const PrepareAttachmentsCmd& cmd);

  // The inputs one picked file is sent as: one, or two for a HEIC file in the hybrid mode
  // when a conversion exists.
  QCoro::Task<std::vector<PreparedAttachmentInput>> prepareAttachmentInputs(
      QString sourcePath, MediaImageExportMode mode, MediaImageResizeOption resize,
      QString exportName, QByteArray bytes, bool strip);
  // None when conversion is unavailable or fails (logged).
  static QCoro::Task<std::optional<QByteArray>> tryConvertImage(QByteArray bytes,
                                                                MediaImageResizeOption resize,
                                                                NativeOutputFormat format,
                                                                int quality);
  // "IMG_1.HEIC" -> "IMG_1.jpg"; with the suffix "compat": "IMG_1_compat.jpg".
  static QString replaceExtWithJpg(const QString& name,
                                   const std::optional<QString>& suffix = std::nullopt);
  // png for a name ending in ".png" (any case), else jpeg.
  static NativeOutputFormat outputFormatForImage(const QString& name);

  // None on success, else the error text.
  std::optional<std::string> removePreparedAttachment(int64_t channelDbid,
                                                      const std::string& packageId,
                                                      const std::string& sourcePath);
  std::optional<std::string> disposePreparedPackage(int64_t channelDbid,
                                                    const std::string& packageId);
  // Deletes the thumbnail of every item whose id is not in `keep`.
  void deletePreparedPackageArtifacts(int64_t channelDbid, const PreparedAttachmentPackage& package,
                                      const std::set<std::string>& keep);
  // After a send: the package is used up when it belongs to the channel (thumbnails the sent
  // message did not take are deleted); a package of another channel is put back.
  void cleanupPreparedPackageAfterSend(int64_t channelDbid, const std::string& packageId,
                                       const std::set<std::string>& keptThumbnails);

  // ---- handlers: each sends exactly one reply ----
  using Send = std::function<void(const IsoCmd& message)>;
  QCoro::Task<void> prepareAttachmentsCmd(const PrepareAttachmentsCmd& cmd, Send reply);
  QCoro::Task<void> removePreparedAttachmentCmd(const RemovePreparedAttachmentCmd& cmd, Send reply);
  QCoro::Task<void> disposePreparedPackageCmd(const DisposePreparedPackageCmd& cmd, Send reply);

  // The name at `position` unless it is missing or blank (it is used untrimmed), else the
  // path's last "/" segment.
  static QString pickedName(const std::vector<std::string>& names, size_t position,
                            const std::string& path);
  // The whole file; throws when it cannot be read.
  static QByteArray readPickedFile(const std::string& path);
  // The same bytes in a vector with `roomBehind` spare capacity (what the cipher chain adds,
  // so that encryption can run in this very storage).
  static vessa::Bytes readPickedBytes(const std::string& path, size_t roomBehind);
  // Whether `prepareAttachmentInputs` takes the file through its picture steps (HEIC or a
  // picture by name), which may convert it on other threads.
  static bool takesPictureSteps(const QString& sourcePath, const QString& exportName,
                                const QByteArray& bytes);
  // The warning that names the files whose metadata could not be removed.
  static std::string metadataKeptText(const std::vector<std::string>& names);

  std::map<std::string, PreparedAttachmentPackage> preparedPackages;

 private:
  QCoro::Task<std::vector<PreparedAttachmentInput>> heicInputs(const QByteArray& bytes,
                                                               MediaImageExportMode mode,
                                                               MediaImageResizeOption resize,
                                                               const QString& exportName,
                                                               bool strip);
  QCoro::Task<PreparedAttachmentInput> imageInput(const QByteArray& bytes,
                                                  MediaImageResizeOption resize,
                                                  const QString& exportName, bool strip);

  AttachmentFileManager& files_;
  ChannelLookup channels_;
  UISendAbstract& ui_;
  AppActionsBGTransfers& transfers_;
  TaskScope scope_{"AppActionsBGPrepare"};
};
