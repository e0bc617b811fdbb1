// What the attachment picker prepares before a send: each picked file as the inputs it will
// be sent as, the items made from them (with the encrypted thumbnail already written), and
// the package of one picker session that holds those items by source path. In memory only.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vessa/value.h"

// One file as it will be sent.
struct PreparedAttachmentInput {
  QByteArray bytes;  // the original, or a converted or stripped copy
  QString exportName;
  // A HEIC/HEIF file kept unconverted although the export mode asked for JPEG only.
  bool heicSentAsIs = false;
  // Stripping was asked for and this file goes with the metadata its format may carry.
  bool metadataKept = false;
};

// One prepared input of a picked file.
struct PreparedAttachmentItem {
  std::string sourcePath;
  std::string originalName;
  std::string outputName;
  std::string displayTitle;
  std::string fileCuid;  // empty: the file itself is written only when sent
  std::optional<std::string> thumbCuid;
  std::string mimeType;
  int64_t sizeBytes = 0;
  std::optional<int64_t> width;
  std::optional<int64_t> height;
  std::optional<int64_t> thumbSizeBytes;
  int64_t encryptedSizeBytes = 0;

  // The keys in the order above; absent values as null.
  vessa::Map toMap() const;
};

struct PreparedAttachmentPackage {
  int64_t channelDbid = 0;
  std::string channelUuid;
  // Source path -> its items in input order; a path is here only with at least one item.
  std::map<std::string, std::vector<PreparedAttachmentItem>> itemsBySource;
};
