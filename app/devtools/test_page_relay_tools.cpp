#include "app/devtools/test_page_relay_tools.h"

TestPageRelayTools::TestPageRelayTools(QWidget* page) : QObject(page), page_(page) {}
TestPageRelayTools::~TestPageRelayTools() = default;

void TestPageRelayTools::buttonDebugAddRelay() {}
void TestPageRelayTools::buttonDebugAddRelayPool() {}
void TestPageRelayTools::buttonDebugAddUltraPool() {}
void TestPageRelayTools::buttonTestStandardRelayTls() {}
void TestPageRelayTools::buttonTestExtendedRelayTls() {}
void TestPageRelayTools::buttonViewExtendedRelayTlsCerts() {}
