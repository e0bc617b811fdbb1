// The named values a page hands to the rows of its lists (through the list view): one typed
// record, so a value of the wrong type does not compile. A member left empty reads as no
// value: no channel, details off, no callback (the row's control then does nothing or falls
// back to its built-in sheet).
#pragma once

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AttachmentMeta;
class ChannelStateUI;
class MsgDataAttachments;
class MsgDataUI;
class OrchestratorData;
class RelayPoolUI;
class RelayStateUI;
struct AttachmentExportResult;

struct NamedRowValues {
  // Message rows of a chat column.
  std::shared_ptr<ChannelStateUI> channelStateUI;
  bool showDetails = false;
  std::function<void(const std::string& emoji, const std::vector<std::string>& userUuids)>
      showReactionDetails;
  std::function<void(const MsgDataAttachments&, const std::optional<std::string>&,
                     const std::shared_ptr<MsgDataUI>&)>
      showAttachmentProgress;
  std::function<QCoro::Task<AttachmentExportResult>(const AttachmentMeta&)> showAttachmentExport;

  // Relay, pool and orchestrator rows of the relay list page.
  std::function<void(const std::shared_ptr<RelayStateUI>&)> onDeleteRelay;
  std::function<void(const std::shared_ptr<RelayPoolUI>&)> onShowPoolDetails;
  std::function<void(const std::shared_ptr<RelayPoolUI>&)> onShowEditPool;
  std::function<void(const std::shared_ptr<RelayPoolUI>&)> onDeletePool;
  std::function<void(const std::shared_ptr<OrchestratorData>&)> onShowOrchestratorDetails;
  std::function<void(const std::shared_ptr<OrchestratorData>&)> onShowEditOrchestrator;
  std::function<void(const std::shared_ptr<OrchestratorData>&)> onNewOrchRelay;
  std::function<bool(int64_t orchestratorDbid)> isOrchRelayProvisioning;
  std::function<void(const std::shared_ptr<OrchestratorData>&)> onDeleteOrchestrator;
};
