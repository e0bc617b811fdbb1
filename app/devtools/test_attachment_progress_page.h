#pragma once
// Developer page that drives the attachment progress sheet with simulated transfers; nothing is
// sent or stored.
#include <QWidget>

class TestAttachmentProgressPage final : public QWidget {
  Q_OBJECT
 public:
  explicit TestAttachmentProgressPage(QWidget* parent = nullptr);
  ~TestAttachmentProgressPage() override;
};
