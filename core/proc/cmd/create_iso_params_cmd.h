// The start argument of the background worker. It crosses to the worker's process as the
// first frame on the port, without `sendPort`: the port it arrives on is the worker's way
// back. The platform image converter crosses as the name of its kind, which the worker
// instantiates.
#pragma once

#include <string>

#include "vessa/value.h"

class IsoPort;

struct CreateIsoParamsCmd {
  // The kind of the platform image converter.
  static constexpr const char* kPluginNativeImageConverter = "PluginNativeImageConverter";

  IsoPort* sendPort = nullptr;  // where the worker sends everything
  std::string appDataDir;       // empty when the UI has none
  bool isReCreate = false;      // replaces a worker that stopped answering
  std::string nativeConverter = kPluginNativeImageConverter;

  // {"appDataDir", "isReCreate", "nativeConverter"}.
  vessa::Map toMap() const;
  // Every key required; throws RecordTypeError for a missing key or one of the wrong kind.
  static CreateIsoParamsCmd fromMap(const vessa::Map& map, IsoPort* sendPort);
};
