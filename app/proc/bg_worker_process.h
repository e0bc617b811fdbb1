// The background worker as a child process: the `bgworker` program, found beside the running
// executable, with one end of a socket pair as its descriptor 3 and the start argument as the
// first frame on it (bgworker/README.md).
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <map>
#include <memory>

#include "app/proc/bg_worker_port.h"

struct BgWorkerProcessOptions {
  // The program; empty: `bgworker` beside the running executable.
  QString program;
  // Further arguments (tests: --store-key-dir, --startup-gate, --startup-error).
  QStringList arguments;
  // Added to the worker's environment.
  std::map<QString, QString> environment;
};

class BgWorkerProcessLauncher final : public BgWorkerLauncher {
 public:
  explicit BgWorkerProcessLauncher(BgWorkerProcessOptions options = {});

  // `bgworker` in the running executable's folder.
  static QString defaultProgram();

  std::unique_ptr<BgWorkerChild> start(const CreateIsoParamsCmd& params) override;

 private:
  BgWorkerProcessOptions options_;
};
