// Turns a parsed deep link into navigation, dialogs and pages. Every operation catches and logs
// its own errors; none throws to its caller. Invite codes and chat-space uuids reach the log only
// as fingerprints. The operations that wait hold the page's context weakly: a page that goes away
// meanwhile ends them quietly.
//
//   co_await DeepLinkHandler::handle(link, GlobalUIAlert::currentPageContext);
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/dialogs/invite_loading_dialog.h"
#include "app/dialogs/invite_results.h"
#include "app/utilz/deep_link_args_data.h"

class ChannelData;
class ChannelStateUI;
class Clock;
class PageContext;
class QWidget;

class DeepLinkHandler {
 public:
  static constexpr std::chrono::milliseconds kInviteLoadLimit = ::kInviteLoadLimit;
  static constexpr std::chrono::milliseconds kChannelNotFoundAlert{2000};
  static constexpr std::chrono::milliseconds kInviteErrorAlert{3000};

  static QCoro::Task<void> handle(DeepLinkArgsData link, std::shared_ptr<PageContext> context);
  static void navigateToPage(const DeepLinkArgsData& link,
                             const std::shared_ptr<PageContext>& context);
  static QCoro::Task<void> handleInviteCode(std::weak_ptr<PageContext> context, QString code);
  static void navigateToChannel(PageContext* context, const QString& uuid);
  static void navigateToChannelState(PageContext* context, std::shared_ptr<ChannelStateUI> channel);
  static void navigateToRelayList(PageContext* context);
  static void navigateToSettings(PageContext* context);
  // Asks first whether to connect to the address at all; only "Connect" opens the redeem dialog.
  static QCoro::Task<void> showRelayImportRedeemDialog(std::weak_ptr<PageContext> context,
                                                       QString address, QString fingerprint,
                                                       QString kind, QString tlsMode,
                                                       QString token);

  // "This link asks Vornel to fetch a relay package from <address> over <...>. Connect?"
  static QString importQuestion(const QString& address, const QString& tlsMode);

  // Seams for tests.
  // Unset: the invite confirmation page pushed for the loaded chat space.
  static inline std::function<QCoro::Task<InviteConfirmationResult>(
      QWidget* page, std::shared_ptr<const ChannelData> channel)>
      confirmInvite;
  // The redeem dialog: the package's encrypted bytes, or none. Unset: RelayImportRedeemDialogW.
  static inline std::function<QCoro::Task<std::optional<QByteArray>>(
      QWidget* page, QString address, QString token, QString fingerprint, QString tlsMode)>
      redeemImport;
  // The import question ("Cancel" / "Connect"); unset: the standard no/yes dialog.
  static inline std::function<QCoro::Task<bool>(QWidget* page, QString message)> askImport;
  // The clock of the invite loader's and the redeem's limits; unset: the application state's.
  static inline Clock* clock = nullptr;
};
