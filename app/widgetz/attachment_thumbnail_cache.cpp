/*
 * Builds each of the two process-wide caches on first call, not at startup.
 */
#include "app/widgetz/attachment_thumbnail_cache.h"

AttachmentThumbnailCache& AttachmentThumbnailCache::instance() {
  static AttachmentThumbnailCache cache;
  return cache;
}

AttachmentPreviewCache& AttachmentPreviewCache::instance() {
  static AttachmentPreviewCache cache;
  return cache;
}
