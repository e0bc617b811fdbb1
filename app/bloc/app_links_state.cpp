/*
 * Funnels launch links, later links and notification taps into one slot, pendingDeepLink, where a
 * newer link takes the place of an older one. handleDeepLink runs what the slot holds once the
 * readiness hooks and the handler allow it. Nothing here calls it, so a link waits until a caller
 * does.
 */
#include "app/bloc/app_links_state.h"

#include <QtCore/QObject>
#include <exception>

#include "app/notifications/local_notification.h"
#include "app/utilz/app_links_service.h"
#include "core/utilz/qlog.h"

AppLinksState& AppLinksState::instance() {
  static AppLinksState state;
  return state;
}

void AppLinksState::reset() {
  pendingDeepLink.reset();
  isInitialized = nullptr;
  isForeground = nullptr;
  handler = nullptr;
}

void AppLinksState::receive(const QString& tag, const QString& link) {
  Qlog::log().info(
      ("[ALS] App link received (" + tag + "): " + deepLinkLogText(link)).toStdString());
  pendingDeepLink = DeepLinkArgsData::fromUri(QUrl(link));
}

void AppLinksState::setupAppLinks(AppLinksService& service) {
  // The service is also the context object, so the connection ends with it; the lambda holds
  // `this`, which must live as long as the service.
  QObject::connect(&service, &AppLinksService::linkReceived, &service,
                   [this](const QString& link) { receive(QStringLiteral("warm"), link); });
  if (const auto& initial = service.initialLink()) receive(QStringLiteral("cold start"), *initial);
}

void AppLinksState::setupNotificationHandlers(LocalNotification& notifications) {
  notifications.onNotificationTap = [this](const NotificationResponse& response) {
    Qlog::log().info(
        ("[ALS] Local notification tapped: " + deepLinkLogText(response.payload)).toStdString());
    DeepLinkArgsData link = DeepLinkArgsData::fromPayload(response.payload);
    // A tap that names nothing never pushes out a link that still waits to run.
    if (!link.isNotEmpty() && pendingDeepLink) {
      Qlog::log().info("[ALS] Notification tap names no link; the pending link stays");
      return;
    }
    pendingDeepLink = std::move(link);
  };
}

QCoro::Task<void> AppLinksState::handleDeepLink(std::shared_ptr<PageContext> context) {
  // An unset hook counts as not ready. The early return below then leaves the link pending for a
  // later call.
  const bool ready = isInitialized && isInitialized() && isForeground && isForeground();
  Qlog::log().info(("[ALS] handleDeepLink()  deeplink: " +
                    (pendingDeepLink ? pendingDeepLink->toString() : QStringLiteral("null")) +
                    "  isAppReady: " + (ready ? "true" : "false"))
                       .toStdString());
  if (!pendingDeepLink || !ready || !handler) co_return;
  // Runs on a copy, because a link arriving while the handler is suspended replaces
  // pendingDeepLink.
  const DeepLinkArgsData link = *pendingDeepLink;
  try {
    co_await handler(link, std::move(context));
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[DLH] Error handling deep link: ") + e.what());
  }
  pendingDeepLink.reset();
}
