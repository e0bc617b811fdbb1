#pragma once
// Developer page that drives the attachment progress sheet with simulated transfers; nothing is
// sent or stored.
//
// The page writes progress into a chat space's UI model under one fixed transfer key and fires
// the application's change notice, as real progress notifications do, so the real sheet reacts
// as it would to a real transfer. A run is one timer of 100 ms on the page's Clock; its tick
// number t counts from 1 and each tick's values come from t alone (double precision, rounded half
// away from zero). Starting a run stops the one before it. The sheet opens 200 ms after an
// animated run starts, at once for the static states, as a modal bottom sheet that closes itself.
//
// The chat space is the model's first one, or, with none, a stand-alone one (dbid 999) that is
// added nowhere. Each test starts from fresh copies of its sample files; "Retry" keeps the set.
// Disposal cancels the timers and removes the progress entry without a notice.
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/widgetz/navigator.h"
#include "core/data/records/msg_data_attachments.h"

class AttachmentProgressSheetW;
class ChannelStateUI;
class Clock;
class QAbstractButton;
class QLabel;
class QToolButton;
class TimerHandle;

class TestAttachmentProgressPage final : public QWidget, public PageLifecycle {
  Q_OBJECT
 public:
  static inline const std::string kTransferKey = "test_transfer_001";
  static constexpr std::chrono::milliseconds kTick{100};
  static constexpr std::chrono::milliseconds kSheetDelay{200};
  // Stands in for a total below one byte (30 MiB).
  static constexpr int64_t kFallbackTotal = 31'457'280;

  // Runs on the application's clock.
  explicit TestAttachmentProgressPage(QWidget* parent = nullptr);
  explicit TestAttachmentProgressPage(Clock& clock, QWidget* parent = nullptr);
  ~TestAttachmentProgressPage() override;

  // The sample sets, every item pending: three images of 30 MiB in all; four files of mixed
  // types; the three images as temporary items not yet prepared (no sizes).
  static MsgDataAttachments realSizeAttachments();
  static MsgDataAttachments mixedAttachments();
  static MsgDataAttachments zeroSizeAttachments();

  // The animated runs (each stops a running one first) and the static states (which leave a
  // running one alone).
  void simUploadFlow(std::shared_ptr<MsgDataAttachments> attachments);
  void simUploadFailure(std::shared_ptr<MsgDataAttachments> attachments);
  void simDownloadFlow(std::shared_ptr<MsgDataAttachments> attachments);
  enum class StaticState { complete, pending, failed };
  void showStaticState(StaticState state);
  void stopSimulation();
  // The sheet over the page's window, for `attachments` as sender (`sending`) or receiver.
  void showSheet(std::shared_ptr<MsgDataAttachments> attachments, bool sending);

  void dispose() override;

  const std::shared_ptr<ChannelStateUI>& testChannel() const { return testChannel_; }
  bool isSimulating() const { return simulating_; }
  const QString& statusText() const { return statusText_; }
  // The sheet while it is open.
  AttachmentProgressSheetW* sheet() const;
  QToolButton* stopButton() const { return stop_; }
  // The test card of that title.
  QAbstractButton* testCard(const QString& title) const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  enum class Flow { upload, failure, download };
  void startFlow(Flow flow, std::shared_ptr<MsgDataAttachments> attachments);
  void scheduleTick();
  void onTick();
  // The run ends: no timer, not simulating; the status text when given.
  void endRun(std::optional<QString> text);
  void writeProgress(int64_t done, int64_t total, int status, std::string label,
                     std::optional<bool> isDownload = std::nullopt);
  void openSheetLater(std::shared_ptr<MsgDataAttachments> attachments, bool sending);
  void closeSheet();
  void teardown();
  void build();
  void render();

  Clock& clock_;
  std::shared_ptr<ChannelStateUI> testChannel_;
  std::unique_ptr<TimerHandle> tick_;
  std::unique_ptr<TimerHandle> sheetOpen_;
  bool simulating_ = false;
  bool disposed_ = false;
  Flow flow_ = Flow::upload;
  int t_ = 0;
  std::shared_ptr<MsgDataAttachments> running_;
  QString statusText_;
  QPointer<AttachmentProgressSheetW> sheet_;
  QToolButton* stop_ = nullptr;
  QWidget* banner_ = nullptr;
  QWidget* spinner_ = nullptr;
  QWidget* info_ = nullptr;
  QLabel* bannerText_ = nullptr;
};
