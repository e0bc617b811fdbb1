// Importing a seed package (first-run, developer or integration-test) into the running worker:
// the duplicate check against the live channels, pools and relays, then the store, the live
// state (the pool connects its relays) and the report to the UI worker.
//
// Seed packages are built on this device, so they skip the checks that a package received
// from someone else goes through; they are imported like a shared chat space otherwise.
// Everything runs on the background worker's event loop.
#pragma once

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>
#include <utility>

#include "core/async/task_scope.h"
#include "core/data/records/share_pkg_data.h"
#include "core/share/share_pkg_result.h"
#include "core/share/share_pkg_tools.h"

class AppActionsBG;

class SeedPackageImport {
 public:
  // The actions outlive this object.
  explicit SeedPackageImport(AppActionsBG& actions) : actions_(actions) {}

  // The package adjusted to this device and `success`, or none and `sameUUID` when one of its
  // channel uuids is already here (logged as a warning). Changes nothing.
  std::pair<std::shared_ptr<SharePkgData>, SharePkgResult> dedup(const SharePkgData& pkg);
  // Stores the package adjusted by `dedup`, builds its live state, connects a new pool and
  // reports the pool, its relays and the channels to the UI worker. Throws
  // QexWtfException "procSharePkg() failed to store SharePkgData to DB" when nothing was
  // stored; a failure of the live state or the report is logged and the import goes on.
  QCoro::Task<void> complete(std::shared_ptr<SharePkgData> pkg);

 private:
  QCoro::Task<bool> buildLiveState(std::shared_ptr<SharePkgData> pkg, bool newPool);
  bool reportToUI(const SharePkgData& pkg);

  AppActionsBG& actions_;
  // The last check, whose priority changes the import of its package applies.
  std::optional<DedupResult> lastDedup_;
  TaskScope scope_{"SeedPackageImport"};
};
