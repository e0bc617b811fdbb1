// For the actions' own files: one request to the background worker whose failure is a value.
#pragma once

#include <QCoro/QCoroTask>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/proc/proc_main.h"
#include "app/proc/reply_waits.h"
#include "core/async/task_scope.h"
#include "core/utilz/level_logger.h"

// The worker's client; throws BgServiceError when start-up has not given one.
inline ProcMain& aauiWorker() {
  ProcMain* proc = AppState::instance().getProcInitSafe();
  if (!proc) throw BgServiceError(ProcMain::kNotConnectedText);
  return *proc;
}

// Awaits `ask(worker)`. A request that fails (no worker, worker re-created or closed, a worker
// error) logs "[AAUI] <what> error: <error>" and gives `onFailure(<error>)`.
template <class T, class Ask, class OnFailure>
QCoro::Task<T> aauiAskOrElse(Ask ask, OnFailure onFailure, std::string what) {
  auto guard = AppState::instance().taskScope().enter();
  std::optional<T> answer;
  std::string error;
  try {
    answer.emplace(co_await ask(aauiWorker()));
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    error = e.what();
  }
  guard.check();
  if (answer) co_return std::move(*answer);
  AppActionsUI::log().error("[AAUI] " + what + " error: " + error);
  co_return onFailure(error);
}

// The same with one failure value.
template <class T, class Ask>
QCoro::Task<T> aauiAskOr(Ask ask, T fallback, std::string what) {
  return aauiAskOrElse<T>(
      std::move(ask), [fallback = std::move(fallback)](const std::string&) { return fallback; },
      std::move(what));
}
