// The answer of the export popup for one attachment.
#pragma once

enum class AttachmentExportAction { share, saveTo, cancel };

struct AttachmentExportResult {
  AttachmentExportAction action = AttachmentExportAction::cancel;
};
