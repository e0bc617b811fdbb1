// The attachment picker's choices for one send: what happens to HEIC/HEIF images, whether image
// metadata is stripped, and the resize limit. The worker request carries the two choices as
// their positions.
#pragma once

#include "core/data/records/media_settings_data.h"

struct AttachmentExportOptions {
  MediaImageExportMode imageExportMode = MediaImageExportMode::compatibleJpgOnly;
  bool stripMetadata = false;
  MediaImageResizeOption imageResizeOption = MediaImageResizeOption::original;
};
