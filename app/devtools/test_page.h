// "Admin Page": the hidden developer page. One scrolling column of buttons, three to a row, each
// starting one test or diagnostic: the log viewers and crypto pages, the relay tools
// (`TestPageRelayTools`), developer commands to the background worker, message bursts and the
// screens of the UI in states that otherwise need traffic (alerts, invites, reactions, aliases,
// relay sync, background activity, a queued or failed own message).
//
// Route "/TestPage" (no close action), or embedded in the multi-column chat page's last column
// with the close action that empties it. Runs that may outlive the page (bursts, the sync and
// activity simulations, the sent-state tests, developer mode, the message check) hold no pointer
// to it and report through the global alerts; the others check that the page still lives after
// every wait. Log lines begin "[TEST] ". UI thread only.
#pragma once

#include <QtCore/QStringList>
#include <QtWidgets/QWidget>
#include <functional>
#include <vector>

#include "app/mixins/alert_capable_mixin.h"
#include "app/widgetz/navigator.h"

class QColor;
class QPushButton;
class TestPageRelayTools;

class TestPage final : public QWidget, public PageLifecycle {
  Q_OBJECT

 public:
  static constexpr int kButtonHeight = 40;

  explicit TestPage(std::function<void()> onClose = {}, QWidget* parent = nullptr);
  ~TestPage() override;

  void initState() override;
  void didChangeDependencies() override;
  void onFirstFrame() override;
  void dispose() override;

  TestPageRelayTools* relayTools() const { return relayTools_; }

  // One fixed-height button with rounded corners; `color` tints its label.
  static QPushButton* buttonW(const QString& label, std::function<void()> action,
                              const QColor& color);
  // A row of three buttons.
  static QWidget* genButtonRow(const QStringList& labels,
                               const std::vector<std::function<void()>>& actions,
                               const QColor& color);

  // The handlers, by the button they serve.
  void button0() {}   // "???"
  void button11() {}  // "check msg"
  void button1();     // "event log"
  void button2();     // "log"
  void buttonWolfssl();
  void buttonBenchmark();
  void button3();   // "seed"
  void button4();   // "reset app"
  void button5();   // "deep-c"
  void button6();   // "alias-d"
  void button7();   // "me"
  void button8();   // "others"
  void button9();   // "dev mode"
  void button10();  // "intro-d"
  void button12();  // "send-a"
  void button13();  // "fix"
  void button14();  // "notify", "alert-all"
  void button15();  // "send-r"
  void button16();  // "chglog"
  void button17();  // "show chd"
  void button18();  // "invite-d1"
  void button19();  // "printBG"
  void button20();  // "UI alias"
  void button21();  // "print"
  void button22();  // "+msg 11"
  void button23();  // "101"
  void button24();  // "1001"
  void button25();  // "invite-d2"
  void button26();  // "deep-i"
  void button27();  // "p-rpool"
  void button28();  // "p-relays"
  void button29();  // "p-chans"
  void buttonAlert1();
  void buttonFCMRefresh();
  void buttonInjectLifecycle();
  void buttonVerifyPurge();
  void buttonAttachProgress();
  void buttonTestSyncSpinner();
  void buttonTestBgActivitySpinner();
  void buttonTestMsgQueued();
  void buttonTestMsgFailed();
  void buttonBack();

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  QWidget* buildBody();
  void push(std::function<QWidget*()> page);
  void pushNamed(const QString& route);

  std::function<void()> onClose_;
  AlertCapableMixin alerts_;
  TestPageRelayTools* relayTools_ = nullptr;
  QWidget* appBar_ = nullptr;
  QWidget* body_ = nullptr;
};
