// The list notifiers of the relay administration page: all relays by name, relays with the
// connected ones first, relay pools and orchestrators. The connection model pushes sorted
// lists into the ones that the page registers; each starts with the list it is given.
// Their rows come with the relay list page.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "app/notify/dynamic_list_notify_abstract.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/orchestrator_data.h"

using RelayStateUIList = std::vector<std::shared_ptr<RelayStateUI>>;
using RelayPoolUIList = std::vector<std::shared_ptr<RelayPoolUI>>;
using OrchestratorList = std::vector<std::shared_ptr<OrchestratorData>>;

class RelayABCNotify : public DynamicListNotifyAbstract<std::shared_ptr<RelayStateUI>> {
 public:
  explicit RelayABCNotify(RelayStateUIList initial = {})
      : DynamicListNotifyAbstract(std::move(initial)) {}
};

class RelayOnlineNotify : public DynamicListNotifyAbstract<std::shared_ptr<RelayStateUI>> {
 public:
  explicit RelayOnlineNotify(RelayStateUIList initial = {})
      : DynamicListNotifyAbstract(std::move(initial)) {}
};

class RelayPoolNotify : public DynamicListNotifyAbstract<std::shared_ptr<RelayPoolUI>> {
 public:
  explicit RelayPoolNotify(RelayPoolUIList initial = {})
      : DynamicListNotifyAbstract(std::move(initial)) {}
};

class OrchestratorNotify : public DynamicListNotifyAbstract<std::shared_ptr<OrchestratorData>> {
 public:
  explicit OrchestratorNotify(OrchestratorList initial = {})
      : DynamicListNotifyAbstract(std::move(initial)) {}
};
