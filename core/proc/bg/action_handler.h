// Registers a command handler that is a coroutine member of an actions object: the command is
// cast to its class and the handler's replies go to the UI worker through the entry. Before
// the services have started (`actions` gives null) the command gets its failure answer.
#pragma once

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <stdexcept>

#include "core/proc/bg/proc_bg_entry.h"
#include "core/proc/cmd/iso_cmd.h"

template <typename Actions, typename Cmd>
void registerActionHandler(
    ProcBgEntry& entry, std::function<Actions*()> actions,
    QCoro::Task<void> (Actions::*method)(const Cmd&, std::function<void(const IsoCmd&)>)) {
  entry.registerHandler(
      Cmd::kType,
      [&entry, actions, method](std::shared_ptr<const IsoCmd> cmd) -> QCoro::Task<void> {
        Actions* self = actions ? actions() : nullptr;
        if (!self) throw std::runtime_error("the background services have not started");
        // A named local, not a temporary inside the co_await: GCC 12 destroys such a
        // temporary twice. `cmd` stays alive in this frame while the handler waits.
        std::function<void(const IsoCmd&)> reply = [&entry, cmd](const IsoCmd& message) {
          entry.sendReply(*cmd, message);
        };
        co_await (self->*method)(static_cast<const Cmd&>(*cmd), std::move(reply));
      });
}
