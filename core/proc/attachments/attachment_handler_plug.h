// Registers a waiting command handler of the attachment actions with the worker's entry: the
// handler runs on the actions that `actions` gives when the command arrives and answers
// through the entry; before the services have started the command gets its failure answer.
#pragma once

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <stdexcept>

#include "core/proc/bg/proc_bg_entry.h"
#include "core/proc/cmd/iso_cmd.h"

template <typename Actions, typename Cmd>
void plugAttachmentHandler(
    ProcBgEntry& entry, std::function<Actions*()> actions,
    QCoro::Task<void> (Actions::*method)(const Cmd&, std::function<void(const IsoCmd&)>)) {
  entry.registerHandler(
      Cmd::kType,
      [&entry, actions, method](std::shared_ptr<const IsoCmd> cmd) -> QCoro::Task<void> {
        Actions* self = actions ? actions() : nullptr;
        if (!self) throw std::runtime_error("the background services have not started");
        std::function<void(const IsoCmd&)> reply = [&entry](const IsoCmd& message) {
          entry.send(message);
        };
        co_await (self->*method)(static_cast<const Cmd&>(*cmd), std::move(reply));
      });
}
