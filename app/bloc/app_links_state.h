// Receives deep links (the launch link, later links, tapped notifications), keeps the most
// recent one pending, and runs it only when the application is initialised and in the
// foreground. Receiving a link never navigates by itself.
#pragma once

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "app/utilz/deep_link_args_data.h"

class AppLinksService;
class LocalNotification;
class PageContext;

class AppLinksState {
 public:
  static AppLinksState& instance();
  // For tests: no pending link, no hooks.
  void reset();

  // Follows the service's later links, then takes its launch link.
  void setupAppLinks(AppLinksService& service);
  // Tapped notifications become the pending link.
  void setupNotificationHandlers(LocalNotification& notifications);

  // What a link needs to run: whether the application is initialised and in the foreground,
  // and the handler that dispatches it. The application state sets both.
  std::function<bool()> isInitialized;
  std::function<bool()> isForeground;
  std::function<QCoro::Task<void>(DeepLinkArgsData, std::shared_ptr<PageContext>)> handler;

  // Runs the pending link when the application is ready, then clears it (also after a failure,
  // so a broken link is not retried).
  QCoro::Task<void> handleDeepLink(std::shared_ptr<PageContext> context);

  std::optional<DeepLinkArgsData> pendingDeepLink;

 private:
  void receive(const QString& tag, const QString& link);
};
