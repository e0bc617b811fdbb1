#include "app/devtools/test_attachment_progress_page.h"

TestAttachmentProgressPage::TestAttachmentProgressPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TestAttachmentProgressPage"));
}
TestAttachmentProgressPage::~TestAttachmentProgressPage() = default;
