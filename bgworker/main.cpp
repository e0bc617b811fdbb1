// The background worker program: one worker in a process of its own, started by the UI side
// with one end of a socket pair as file descriptor 3 (or --port-fd). The start argument is the
// first frame on it.
//
//   bgworker [--port-fd N] [--store-key-dir DIR] [--startup-gate FILE] [--startup-error TEXT]
//            [--share-relay HOST:PORT]
#include <unistd.h>

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "bgworker/bg_worker_services.h"
#include "core/proc/attachments/plugin_native_image_converter.h"
#include "core/proc/attachments/proc_bg_attachments.h"
#include "core/proc/bg/proc_bg_entry.h"
#include "core/proc/cmd/iso_cmd_codec.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/cmd/iso_port.h"
#include "core/proc/orch/app_actions_bg_orch.h"
#include "core/utilz/app_name.h"
#include "core/utilz/leak_check_now.h"
#include "core/utilz/qlog.h"

namespace {

bool readAll(int fd, uint8_t* out, size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, out, n);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// The start argument: the first frame, read before the event loop runs.
std::optional<vessa::Map> readStartFrame(int fd) {
  std::array<uint8_t, IsoCmdCodec::kPrefixBytes> prefix{};
  if (!readAll(fd, prefix.data(), prefix.size())) return std::nullopt;
  const size_t length = IsoCmdCodec::frameLength(prefix);
  if (length > IsoCmdCodec::kMaxFrameBytes) return std::nullopt;
  std::vector<uint8_t> body(length);
  if (!readAll(fd, body.data(), length)) return std::nullopt;
  auto value = IsoCmdCodec::decodeBody(body);
  if (!value || !value->isMap()) return std::nullopt;
  return value->asMap();
}

class EveryEvent : public LogFilter {
 public:
  bool shouldLog(const LogEvent&) override { return true; }
};
class OneLine : public LogPrinter {
 public:
  std::vector<std::string> render(const LogEvent& event) override {
    return {Qlog::formatLine(event)};
  }
};
// Every log line of the worker goes to the UI worker as a BgLogMessage, once the port has
// been announced (it is the first message; the start-up may log before its first wait).
class PortLogOutput : public LogOutput {
 public:
  PortLogOutput(IsoPort& port, const ProcBgEntry& entry) : port_(port), entry_(entry) {}
  void output(const std::vector<std::string>& lines) override {
    if (!entry_.portSent()) return;
    for (const auto& line : lines) port_.send(BgLogMessage(line));
  }

 private:
  IsoPort& port_;
  const ProcBgEntry& entry_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  applyAppName();
  QCommandLineParser cli;
  cli.addOption({"port-fd", "File descriptor of the port.", "fd", "3"});
  cli.addOption({"store-key-dir", "Folder of the store key file.", "dir"});
  cli.addOption({"startup-gate", "Start-up waits until this file exists.", "file"});
  cli.addOption({"startup-error", "Start-up fails with this text.", "text"});
  cli.addOption({"share-relay", "Where the share relay listens.", "host:port"});
  cli.process(app);

  bool ok = false;
  const int fd = cli.value("port-fd").toInt(&ok);
  if (!ok || fd < 0) return 2;
  auto start = readStartFrame(fd);
  if (!start) {
    std::fprintf(stderr, "bgworker: no start argument on the port\n");
    return 2;
  }

  BgWorkerOptions options;
  options.storeKeyDir = cli.value("store-key-dir");
  options.startupGate = cli.value("startup-gate");
  if (cli.isSet("startup-error")) options.startupError = cli.value("startup-error").toStdString();
  options.shareRelayAddress = cli.value("share-relay").toStdString();

  IsoPort port(fd);
  CreateIsoParamsCmd params;
  try {
    params = CreateIsoParamsCmd::fromMap(*start, &port);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bgworker: %s\n", e.what());
    return 2;
  }
  // Set once the entry exists: the services reach it only after the start-up has begun.
  ProcBgEntry* entryRef = nullptr;
  options.logSendPort = [&port, &entryRef](const std::string& line) {
    if (entryRef && entryRef->portSent()) port.send(BgLogMessage(line));
  };
  options.uncaught = [&entryRef](const std::string& error) {
    if (entryRef) entryRef->reportUncaught(error);
  };
  auto services = std::make_unique<BgWorkerServices>(std::move(options));
  BgWorkerServices* bg = services.get();
  // Owned here so that it goes before the application object does (see the end of main).
  auto entryOwner = std::make_unique<ProcBgEntry>(std::move(services));
  ProcBgEntry& entry = *entryOwner;
  entryRef = &entry;
  AppActionsBGSettings::registerHandlers(entry, [bg] { return bg->settingsActions(); });
  bg->setUISender([&entry](const IsoCmd& message) { entry.send(message); });
  AppActionsBGClear::registerHandlers(entry, [bg] { return bg->clearActions(); });
  AppActionsBGChannels::registerHandlers(entry, [bg] { return bg->channelActions(); });
  AppActionsBGShare::registerHandlers(entry, [bg] { return bg->shareActions(); });
  AppActionsBGRelays::registerHandlers(entry, [bg] { return bg->relayActions(); });
  AppActionsBGView::registerHandlers(entry, [bg] { return bg->viewActions(); });
  AppActionsBGAttachments::registerHandlers(entry, [bg] { return bg->attachmentActions(); });
  AppActionsBGTransfers::registerHandlers(entry, [bg] { return bg->transferActions(); });
  AppActionsBGPrepare::registerHandlers(entry, [bg] { return bg->prepareActions(); });
  AppActionsBGAttachmentSend::registerHandlers(entry, [bg] { return bg->attachmentSendActions(); });
  AppActionsBGDebug::registerHandlers(entry, [bg] { return bg->debugActions(); });
  // Before any command runs; the converter stays fallible and the software path stands behind.
  if (params.nativeConverter == CreateIsoParamsCmd::kPluginNativeImageConverter)
    ProcBgAttachments::setNativeConverter(std::make_shared<PluginNativeImageConverter>());
  AppActionsBG::registerHandlers(entry, [bg] { return bg->appActions(); });
  AppActionsBGOrch::registerHandlers(entry, [bg]() -> AppActionsBGOrch* {
    AppActionsBG* actions = bg->appActions();
    return actions ? actions->orchActions.get() : nullptr;
  });
  Qlog::setLog(std::make_shared<LevelLogger>(std::make_shared<EveryEvent>(),
                                             std::make_shared<OneLine>(),
                                             std::make_shared<PortLogOutput>(port, entry)));
  // Queued: start-up runs before the event loop does, and a port closed then would ask a loop
  // that is not yet running to quit, which does nothing, and the worker would outlive the UI.
  entry.ipcMessageHandler(std::move(params), [&app] {
    QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
  });
  const int rc = app.exec();
  Qlog::setLog(nullptr);
  // The services close with the entry; the waits they end resume from the event loop, find
  // their owner closed and end. Each pass runs what the one before posted; left unrun, those
  // coroutines would stay suspended past the program's end.
  entryRef = nullptr;
  entryOwner.reset();
  for (int pass = 0; pass < 8; ++pass) QCoreApplication::processEvents();
  leakCheckNow();
  return rc;
}
