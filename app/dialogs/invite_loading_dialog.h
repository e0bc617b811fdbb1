// "Joining Chat Space": the modal dialog that waits while a shared chat space is fetched. It runs
// its loader once; a usable result closes it with success, any other result or failure shows
// its text with "OK". "Cancel" closes it at once; the loader runs on and its late answer is
// dropped. A tap outside does nothing; Escape acts as the button shown.
//
//   InviteSharedChannel kept;
//   auto done = co_await showInviteLoadingDialog(page, inviteSharedChannelLoader(fetch, code,
//                                                                              kept, clock));
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/dialogs/invite_results.h"
#include "app/proc/proc_main_results.h"
#include "core/share/share_pkg_result.h"

class Clock;
class ChannelData;

using InviteLoader = std::function<QCoro::Task<SharePkgResult>()>;

class InviteLoadingDialog final : public QWidget {
  Q_OBJECT

 public:
  InviteLoadingDialog(InviteLoader loader, QString title, QString message,
                      QWidget* parent = nullptr);
  ~InviteLoadingDialog() override;

  bool isLoading() const { return isLoading_; }
  bool hasError() const { return hasError_; }
  std::optional<QString> errorText() const { return errorText_; }

  // Started once, when the dialog is shown.
  QCoro::Task<void> loadInvite();
  void cancel();
  void acknowledge();  // "OK"

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void build();
  void finish(const InviteLoadingData& data);

  InviteLoader loader_;
  QString title_, message_;
  bool isLoading_ = true;
  bool hasError_ = false;
  bool started_ = false;
  bool closed_ = false;
  std::optional<QString> errorText_;
};

// Shows the dialog over the window of `page` and gives what it closed with (none when it could
// not be shown).
QCoro::Task<std::optional<InviteLoadingData>> showInviteLoadingDialog(QWidget* page,
                                                                      InviteLoader loader);

// What an invite loader keeps for its caller: the result and the chat space it fetched.
struct InviteSharedChannel {
  std::optional<SharePkgResult> result;
  std::shared_ptr<const ChannelData> channel;

  // The loader answered a result that can be joined.
  bool usable() const { return result && isUsableSharePkg(*result); }
  // "SharePkgResult.<name>", or "null" when the loader kept nothing.
  QString resultText() const {
    return result ? QString::fromUtf8(sharePkgResultText(*result).data()) : QStringLiteral("null");
  }
};

inline constexpr std::chrono::milliseconds kInviteLoadLimit{16000};

// A loader that fetches `code` through `fetch` within kInviteLoadLimit on `clock`, keeps the
// outcome in `kept` and answers the result. The limit's failure is TimeLimitExceeded.
InviteLoader inviteSharedChannelLoader(
    std::function<QCoro::Task<ProcSharedChannel>(std::string)> fetch, QString code,
    std::shared_ptr<InviteSharedChannel> kept, Clock& clock);
// The same over the application's background worker (ProcMain.getSharedChannel); failing when
// there is no worker to ask.
InviteLoader workerInviteLoader(QString code, std::shared_ptr<InviteSharedChannel> kept,
                                Clock& clock);
