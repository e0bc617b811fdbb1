// The user's cancel of one attachment transfer. Uploads read it before each chunk, downloads
// after each chunk; the token itself tells no relay anything.
#pragma once

#include <memory>

class AttachmentTransferCancelToken {
 public:
  void cancel() { *cancelled_ = true; }
  bool isCancelled() const { return *cancelled_; }

 private:
  // Copies share the flag: the action that cancels and the transfer that reads it.
  std::shared_ptr<bool> cancelled_ = std::make_shared<bool>(false);
};
