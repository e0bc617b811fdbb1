/*
 * Carries out a parsed deep link against the page currently shown. handle checks the context and
 * calls navigateToPage, which picks one target: a named route, a chat space, the invite flow or
 * the import flow. The first two act at once or start a detached push, while the two flows run as
 * detached coroutines that open dialogs in turn. Since a page can vanish during each wait, the
 * flows keep a weak context and ask dlhPage for the page again afterwards. A joined invite ends in
 * navigateToChannel, the same path that a channel link takes.
 */
#include "app/utilz/deep_link_handler.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <algorithm>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/invite_confirmation_page.h"
#include "app/dialogs/invite_loading_dialog.h"
#include "app/dialogs/orchestrator_import_sheet_png_w.h"
#include "app/dialogs/relay_import_redeem_dialog_w.h"
#include "app/dialogs/relay_import_sheet_w.h"
#include "app/bloc/chat_column_state.h"
#include "app/mixins/alert_capable_mixin.h"
#include "app/notify/dynamic_messages_notify.h"
#include "app/pagez/app_routes.h"
#include "app/pagez/chat_page.h"
#include "app/proc/proc_main.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/ui_utilz/page_context.h"
#include "app/widgetz/navigator.h"
#include "app/widgetz/std_widgetz.h"
#include "core/async/detached.h"
#include "core/bloc/channel_state_ui.h"
#include "core/data/records/channel_data.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

void dlhLog(const QString& line) { Qlog::log().info(line.toStdString()); }
void dlhWarn(const QString& line) { Qlog::log().warning(line.toStdString()); }
void dlhError(const QString& line) { Qlog::log().error(line.toStdString()); }
// Takes a std::string because it serves as the error callback of startDetached; a failure inside a
// detached task arrives here and not in the catch block of the function that started it.
void dlhDetachedError(const std::string& e) { Qlog::log().error("[DLH] " + e); }

QString dlhSecret(const QString& value) {
  return QString::fromStdString(secretFingerprint(value.toStdString()));
}

// The page itself: its route names the current route and its navigator takes the pushes.
QWidget* dlhPage(PageContext* context) {
  // Null covers both a missing context and an unmounted one, so callers need a single check.
  return context && context->mounted() ? context->page() : nullptr;
}

// After a wait: the page of a context that may have gone meanwhile.
QWidget* dlhPage(const std::weak_ptr<PageContext>& context) {
  // The lock lasts only for this call, so the returned pointer keeps nothing alive. Use it before
  // the next co_await and ask again after it.
  return dlhPage(context.lock().get());
}

Navigator* dlhNavigator(PageContext* context) {
  QWidget* page = dlhPage(context);
  return page ? Navigator::of(page) : nullptr;
}

void dlhPushNamed(PageContext* context, const QString& name) {
  Navigator* navigator = dlhNavigator(context);
  // Throws so that the calling navigate method logs the failure with its own wording; a new caller
  // needs a catch as well.
  if (!navigator) throw std::runtime_error("no navigator");
  // The lambda captures nothing and takes its values as parameters: a coroutine's parameters are
  // copied into its frame, while captures would go away with the temporary lambda. The QPointer
  // turns null if the navigator is destroyed before the push.
  startDetached(
      [](QPointer<Navigator> nav, QString route) -> QCoro::Task<void> {
        if (nav) co_await nav->pushNamed(route);
      }(navigator, name),
      dlhDetachedError);
}

// The confirmation page pushed over the page; its answer, none when left by the back action.
QCoro::Task<std::optional<InviteConfirmationResult>> dlhConfirmByPage(
    QWidget* page, std::shared_ptr<const ChannelData> channel) {
  QPointer<Navigator> navigator = Navigator::of(page);
  if (!navigator) co_return std::nullopt;
  // The page works on a ChannelStateUI, so one is built from the loaded record; the route's
  // factory holds it by shared_ptr until the page is made.
  std::shared_ptr<ChannelStateUI> shown = ChannelStateUI::fromChannelData(*channel);
  const std::optional<QVariant> answer = co_await navigator->push(
      Route::standard([shown] { return new InviteConfirmationPage(shown, false); },
                      {QStringLiteral("/InviteConfirmationPage"), {}}));
  if (!answer) co_return std::nullopt;
  // The page's answer travels as a QVariant holding the enum's integer value, so the page and this
  // cast must agree on that form.
  co_return static_cast<InviteConfirmationResult>(answer->toInt());
}

}  // namespace

// The link and the context are taken by value so that the coroutine owns them. Nothing is awaited
// in the body: the flows started from here run on their own, and completion of this task does not
// mean that they have ended.
QCoro::Task<void> DeepLinkHandler::handle(DeepLinkArgsData link,
                                          std::shared_ptr<PageContext> context) {
  dlhLog(QStringLiteral("[DLH] Handling deep link: page=") + deepLinkFieldText(link.page) +
         QStringLiteral(", channelId=") + deepLinkSecretText(link.channelId) +
         QStringLiteral(", relayId=") + deepLinkFieldText(link.relayId) +
         QStringLiteral(", inviteCode=") + deepLinkSecretText(link.inviteCode) +
         QStringLiteral(", importAddress=") + deepLinkFieldText(link.importAddress));
  if (!context || !context->mounted()) {
    dlhWarn(QStringLiteral("[DLH] BuildContext no longer mounted, skipping navigation"));
    co_return;
  }
  try {
    navigateToPage(link, context);
  } catch (const std::exception& e) {
    dlhError(QStringLiteral("[DLH] Error handling deep link: ") + QString::fromUtf8(e.what()) +
             QStringLiteral("\n"));
  }
}

void DeepLinkHandler::navigateToPage(const DeepLinkArgsData& link,
                                     const std::shared_ptr<PageContext>& context) {
  // An invite code overrides the path: ".../settings?invite-code=X" goes to the invite flow. A
  // link with neither a code nor a page is treated as a channel link.
  const QString page =
      link.inviteCode ? QStringLiteral("invite") : link.page.value_or(QStringLiteral("channel"));
  dlhLog(QStringLiteral("[DLH] Navigating to: ") + page + QStringLiteral(" (channelId=") +
         deepLinkSecretText(link.channelId) + QStringLiteral(", inviteCode=") +
         deepLinkSecretText(link.inviteCode) + QStringLiteral(")"));
  try {
    // Page names are matched without regard to case, so "Settings" and "settings" lead to the same
    // place; the log keeps the link's own spelling.
    const QString lower = page.toLower();
    if (lower == QLatin1String("invite")) {
      // Reached without a code only when the path itself says "invite", since a code would have
      // chosen this page by itself.
      if (!link.inviteCode)
        return dlhWarn(QStringLiteral("[DLH] Invite page but no code provided"));
      // The shared context becomes a weak one in this call, so the detached flow does not keep the
      // page's context alive. The code is copied into the coroutine, which may outlive the link.
      startDetached(handleInviteCode(context, *link.inviteCode), dlhDetachedError);
    } else if (lower == QLatin1String("channel")) {
      if (!link.channelId)
        return dlhWarn(QStringLiteral("[DLH] No channelId provided, navigating to channel list"));
      navigateToChannel(context.get(), *link.channelId);
    } else if (lower == QLatin1String("relay")) {
      navigateToRelayList(context.get());
    } else if (lower == QLatin1String("import")) {
      // All four must be present, the fingerprint even when the mode is "insecure". Only presence
      // is checked, so an empty value passes. The kind may be missing and then selects the relay
      // import.
      if (!link.importAddress || !link.importToken || !link.importFingerprint ||
          !link.importTlsMode)
        return dlhWarn(QStringLiteral("[DLH] Import deep link missing required parameters"));
      // The arguments are all QString, so the compiler does not notice a swap: here the
      // fingerprint, kind and mode come before the token, while the redeem dialog takes the token
      // right after the address.
      startDetached(
          showRelayImportRedeemDialog(context, *link.importAddress, *link.importFingerprint,
                                      link.importKind.value_or(QString()), *link.importTlsMode,
                                      *link.importToken),
          dlhDetachedError);
    } else if (lower == QLatin1String("settings")) {
      navigateToSettings(context.get());
    } else {
      dlhWarn(QStringLiteral("[DLH] Unknown page: ") + page +
              QStringLiteral(", defaulting to channel list"));
    }
  } catch (const std::exception& e) {
    dlhError(QStringLiteral("[DLH] Navigation error: ") + QString::fromUtf8(e.what()));
  }
}

void DeepLinkHandler::navigateToRelayList(PageContext* context) {
  try {
    dlhPushNamed(context, QStringLiteral("/RelayListPage"));
  } catch (const std::exception& e) {
    dlhError(QStringLiteral("[DLH] Error navigating to relay list: ") +
             QString::fromUtf8(e.what()));
  }
}

void DeepLinkHandler::navigateToSettings(PageContext* context) {
  try {
    dlhPushNamed(context, QStringLiteral("/settings"));
  } catch (const std::exception& e) {
    dlhError(QStringLiteral("[DLH] Error navigating to settings: ") + QString::fromUtf8(e.what()));
  }
}

void DeepLinkHandler::navigateToChannel(PageContext* context, const QString& uuid) {
  try {
    // The lookup covers only chat spaces that the connection state already knows; nothing is
    // fetched for an unknown id, and the user gets a short alert.
    auto channel = AppState::instance().connectionState.getChannelByUuid(uuid.toStdString());
    if (!channel) {
      dlhWarn(QStringLiteral("[DLH] Channel not found by UUID: ") + dlhSecret(uuid));
      GlobalUIAlert::showError(QStringLiteral("Channel not found"), kChannelNotFoundAlert);
      return;
    }
    navigateToChannelState(context, std::move(channel));
  } catch (const std::exception& e) {
    dlhError(QStringLiteral("[DLH] Error navigating to channel: ") + QString::fromUtf8(e.what()));
  }
}

// Shows the channel in one of three ways. A wide window already on the responsive page gets its
// last column changed in place, a wide window elsewhere gets a fresh responsive page, and a narrow
// one gets a single chat page. The state is set before the new page is built, because that page is
// pushed by a detached task.
void DeepLinkHandler::navigateToChannelState(PageContext* context,
                                             std::shared_ptr<ChannelStateUI> channel) {
  QWidget* page = dlhPage(context);
  if (!page || !channel) return;
  try {
    AppState& app = AppState::instance();
    Navigator* navigator = Navigator::of(page);
    if (!navigator) throw std::runtime_error("no navigator");
    const int width = page->window()->width();
    const int columns = calculateChatColumns(width);
    const bool multi = columns > 1;
    const Route* route = Navigator::routeOf(page);
    // An unnamed route is logged as "null" and cannot equal the responsive route, so it leads to a
    // new page.
    const QString current = route && !route->settings().name.isEmpty() ? route->settings().name
                                                                       : QStringLiteral("null");
    dlhLog(QStringLiteral("[DLH] _navigateToChannelState: width=%1px, columns=%2, "
                          "isMultiColumn=%3, currentRoute=%4")
               .arg(width)
               .arg(columns)
               .arg(multi ? QStringLiteral("true") : QStringLiteral("false"), current));
    const QString responsive = QStringLiteral("/chat_responsive");
    if (multi && current == responsive) {
      // The page's own last column: with its growth locked it shows fewer columns than the
      // width gives, and a column beyond them would be added rather than changed.
      const int shown = static_cast<int>(app.chatColumns.size());
      // With 3 columns by width but 2 shown, this is min(3, 2) - 1 = 1, the second column. With
      // none shown yet the width decides: 3 - 1 = 2.
      const int last = (shown > 0 ? std::min(columns, shown) : columns) - 1;
      dlhLog(QStringLiteral("[DLH] Already on ChatResponsivePage, updating last column (%1)")
                 .arg(last));
      // The column gets its channel before the active channels are synced and the listeners
      // notified, so both work from the new assignment. Loading the messages runs detached and
      // does not hold up the switch.
      app.setColumnChannel(last, channel);
      startDetached(AppActionsUI::ensureChannelMessagesLoaded(channel), dlhDetachedError);
      AppActionsUI::syncActiveViewingChannels();
      app.appStateNotify.notify();
    } else if (multi) {
      dlhLog(QStringLiteral(
                 "[DLH] Navigating to ChatResponsivePage, setting channel in last column (%1)")
                 .arg(columns - 1));
      // The columns are set up for the current width before the last one is filled; for 3 columns
      // the channel goes into index 2. Both come before the route is generated, so the page finds
      // the channel in place.
      app.initChatColumns(columns);
      app.setColumnChannel(columns - 1, channel);
      auto next = AppRoutes::onGenerateRoute({responsive, {}});
      if (next)
        startDetached(
            [](QPointer<Navigator> nav, std::shared_ptr<Route> r) -> QCoro::Task<void> {
              // The predicate is false for each route, so no earlier page stops the removal and
              // the responsive page replaces the whole stack.
              if (nav)
                co_await nav->pushAndRemoveUntil(std::move(r), [](const Route&) { return false; });
            }(navigator, std::move(next)),
            dlhDetachedError);
    } else {
      dlhLog(QStringLiteral("[DLH] Single-column mode, navigating to ChatPage"));
      // The dbid identifies the same channel even when the object differs. With a notifier present
      // its messages are reloaded and the view notified, and the early return avoids stacking a
      // second page for the same chat.
      if (app.currentChannel && app.currentChannel->dbid == channel->dbid && app.messagesNotify) {
        dlhLog(QStringLiteral("[DLH] Already viewing channel %1; refreshing messages only")
                   .arg(channel->dbid));
        startDetached(AppActionsUI::ensureChannelMessagesLoaded(channel), dlhDetachedError);
        AppActionsUI::notifyUI(*channel);
        return;
      }
      // The notifier is made before the channel becomes the viewed one and gets its list
      // afterwards. The same object goes to the page below, so the messages already held are in it
      // before the push.
      auto notify = app.newDynamicMessagesNotify();
      AppActionsUI::viewChannel(channel);
      notify->setList(channel->messages());
      const QString chatPage = ChatPage::kRouteName;
      // The factory captures the channel and the notifier by shared_ptr, which keeps both alive
      // until the route builds its page.
      auto next = Route::standard(
          [chatPage, channel, notify] { return makeChatLayoutPage(chatPage, channel, notify); },
          {chatPage, {}});
      // The predicate ignores the route and asks whether the navigator can still pop, so popping
      // ends at the bottom page and the chat lands directly above it. The page this call started
      // from may be gone after this, so only the navigator is used from here on.
      navigator->popUntil([navigator](const Route&) { return !navigator->canPop(); });
      startDetached(
          [](QPointer<Navigator> nav, std::shared_ptr<Route> r) -> QCoro::Task<void> {
            if (nav) co_await nav->push(std::move(r));
          }(navigator, std::move(next)),
          dlhDetachedError);
    }
  } catch (const std::exception& e) {
    dlhError(QStringLiteral("[DLH] Error navigating to channel state: ") +
             QString::fromUtf8(e.what()) + QStringLiteral("\n"));
  }
}

// Runs an invite from code to open chat: the loading dialog fetches the chat space, the
// confirmation asks the user, and a join opens the channel. Each stage needs the result of the one
// before and a page that is still there; otherwise the flow ends.
QCoro::Task<void> DeepLinkHandler::handleInviteCode(std::weak_ptr<PageContext> context,
                                                    QString code) {
  dlhLog(QStringLiteral("[DLH] Processing invite code: ") + dlhSecret(code));
  try {
    QWidget* page = dlhPage(context);
    if (!page) co_return;
    Clock& clock = DeepLinkHandler::clock ? *DeepLinkHandler::clock : AppState::instance().clock();
    // The loader and this coroutine share the object: the loader puts its result there while the
    // dialog runs, and the flow reads it once the dialog has ended.
    auto kept = std::make_shared<InviteSharedChannel>();
    // The dialog shows every failure itself; the flow goes on with what the loader kept.
    co_await showInviteLoadingDialog(page, workerInviteLoader(code, kept, clock));
    // The user has already seen the failure in the dialog, so it is only logged here and no second
    // alert appears.
    if (!kept->usable()) {
      dlhError(QStringLiteral("[DLH] This should already be handled, Error handling: ") +
               kept->resultText());
      co_return;
    }
    // The dialog may have been open for a while, so the earlier pointer is not reused.
    page = dlhPage(context);
    if (!kept->channel || !page) co_return;
    std::optional<InviteConfirmationResult> result;
    if (confirmInvite)
      result = co_await confirmInvite(page, kept->channel);
    else
      result = co_await dlhConfirmByPage(page, kept->channel);
    dlhLog(QStringLiteral("[DLH] InviteConfirmationPage result: ") +
           (result ? QString::fromStdString(inviteResultText(*result)) : QStringLiteral("null")));
    // An empty result, left by the back action, also differs from joined, so only an explicit join
    // goes further.
    if (result != InviteConfirmationResult::joined) co_return;
    // The locked pointer lives through the whole if statement and keeps the context alive while
    // navigateToChannel uses it as a raw pointer. The channel is looked up again by uuid because
    // navigation needs the application's own ChannelStateUI, not the loaded record.
    if (const auto shown = context.lock(); dlhPage(shown.get()))
      navigateToChannel(shown.get(), QString::fromStdString(kept->channel->uuid));
  } catch (const std::exception& e) {
    const QString error = QString::fromUtf8(e.what());
    dlhError(QStringLiteral("[DLH] Error handling invite code: ") + error);
    GlobalUIAlert::showError(QStringLiteral("Error joining chat space: ") + error,
                             kInviteErrorAlert);
  }
}

// Builds the text without asking anything, so the wording can be checked apart from the dialog.
// For the address "h:1" and the mode "insecure" it reads "... from h:1 over an unencrypted
// connection. Connect?".
QString DeepLinkHandler::importQuestion(const QString& address, const QString& tlsMode) {
  const QString over = tlsMode == QLatin1String("insecure")
                           ? QStringLiteral("an unencrypted connection")
                           : QStringLiteral("a connection pinned to its certificate");
  return QStringLiteral("This link asks Vornel to fetch a relay package from ") + address +
         QStringLiteral(" over ") + over + QStringLiteral(". Connect?");
}

// Runs the import in three steps: the question, the redeem dialog that fetches the bytes, and the
// sheet that imports them. The strings are taken by value because the caller's link may be gone by
// the time the user answers.
QCoro::Task<void> DeepLinkHandler::showRelayImportRedeemDialog(std::weak_ptr<PageContext> context,
                                                               QString address, QString fingerprint,
                                                               QString kind, QString tlsMode,
                                                               QString token) {
  // Stands outside the try block so that the catch can name the kind in its log line. Everything
  // but "orch", an empty kind included, counts as "relay".
  const QString which =
      kind == QLatin1String("orch") ? QStringLiteral("orch") : QStringLiteral("relay");
  try {
    QWidget* page = dlhPage(context);
    if (!page) co_return;
    // A link names any address: nothing is dialled before the user agrees.
    const QString question = importQuestion(address, tlsMode);
    // Both branches give a plain bool, so the rule about co_await inside ?: noted further down
    // does not apply here.
    const bool connect =
        askImport ? co_await askImport(page, question)
                  : co_await StdWidgetz::showNoYesDialog(page, question, QStringLiteral("Cancel"),
                                                         QStringLiteral("Import from link?"),
                                                         QStringLiteral("Connect"));
    if (!connect) {
      dlhLog(QStringLiteral("[DLH] Import from link declined"));
      co_return;
    }
    // The page may have closed while the question was open; consent alone does not start a
    // connection without a page to show the dialog on.
    page = dlhPage(context);
    if (!page) co_return;
    Clock& clock = DeepLinkHandler::clock ? *DeepLinkHandler::clock : AppState::instance().clock();
    // No co_await inside ?: here: GCC 12 destroys a non-trivial result of such a branch twice.
    std::optional<QByteArray> bytes;
    if (redeemImport)
      bytes = co_await redeemImport(page, address, token, fingerprint, tlsMode);
    else
      bytes = co_await RelayImportRedeemDialogW::show(page, address, token, fingerprint, tlsMode,
                                                      clock);
    page = dlhPage(context);
    // No bytes means that the redeem step gave no package; as with a page that has gone, the flow
    // ends without opening a sheet.
    if (!bytes || !page) co_return;
    // The kind only selects the sheet; the fetch before it is the same for both.
    if (which == QLatin1String("orch"))
      co_await OrchestratorImportSheetPngW::show(page, *bytes);
    else
      co_await RelayImportSheetW::show(page, *bytes);
  } catch (const std::exception& e) {
    dlhError(QStringLiteral("[DLH] Error showing ") + which +
             QStringLiteral(" import redeem dialog: ") + QString::fromUtf8(e.what()));
  }
}
