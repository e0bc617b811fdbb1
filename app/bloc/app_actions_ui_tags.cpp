/*
 * Stores a channel's tags, one comma-separated text, in the channel object and through the
 * background process. toggleStarredTag() splits that text, adds or removes the star and passes the
 * joined result to saveChannelTags(), which sets the field, sends the change and then calls
 * tagsNotifyUI. Errors show an alert and are thrown on to the caller.
 */
#include <QtCore/QString>
#include <QtCore/QStringList>

#include "app/bloc/app_actions_ui.h"
#include "app/proc/proc_main.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "core/async/task_scope.h"
#include "core/bloc/channel_state_ui.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

constexpr const char* kTagsStarredTag = "Starred";

// The tags split at "," with each part trimmed; empty parts stay, no tags give none.
QStringList tagsParts(const std::optional<std::string>& tags) {
  // Splitting an empty text gives one empty part, so without this test a first star would be saved
  // as ",Starred".
  if (!tags || QString::fromStdString(*tags).trimmed().isEmpty()) return {};
  QStringList parts = QString::fromStdString(*tags).split(u',');
  for (QString& part : parts) part = part.trimmed();
  return parts;
}

}  // namespace

QCoro::Task<void> AppActionsUI::saveChannelTags(std::shared_ptr<ChannelStateUI> channel,
                                                std::string tags) {
  Qlog::log().info("[AAUI] saveChannelTags()  channelDbid: " + std::to_string(channel->dbid) +
                   ", tags: " + secretFingerprint(tags));
  // Blank tags become "no value", which is sent to the store as a null and not as an empty text.
  std::optional<std::string> value;
  if (!QString::fromStdString(tags).trimmed().isEmpty()) value = tags;
  channel->tags = value;
  try {
    ProcMain* main = tagsProcMain ? tagsProcMain() : nullptr;
    if (!main) throw std::runtime_error(ProcMain::kNotConnectedText);
    const vessa::Map changes{{"tags", value ? vessa::Value(*value) : vessa::Value()}};
    const bool stored = co_await main->updateChannel(channel->dbid, changes);
    if (!stored) throw ChannelUpdateRefused("the background service did not store the tags");
  } catch (const TaskScopeClosed&) {
    // Handled ahead of the general case so that a closed task scope raises no alert.
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AAUI] saveChannelTags()  error: ") + e.what());
    GlobalUIAlert::showError(QStringLiteral("Failed to save tags"));
    throw;
  }
  if (tagsNotifyUI) tagsNotifyUI(channel);
}

QCoro::Task<bool> AppActionsUI::toggleStarredTag(std::shared_ptr<ChannelStateUI> channel) {
  Qlog::log().info("[AAUI] toggleStarredTag()  channelDbid: " + std::to_string(channel->dbid));
  try {
    QStringList parts = tagsParts(channel->tags);
    // Follows what the menu shows (isStarred ignores case): every tag that reads "starred" in
    // any case goes, so a star written by hand can be taken off as well.
    const bool wasStarred = channel->isStarred();
    if (wasStarred) {
      parts.removeIf([](const QString& part) { return part.toLower() == u"starred"; });
    } else {
      parts.append(QString::fromUtf8(kTagsStarredTag));
    }
    // Joining drops the spaces around commas: "work, home" is saved as "work,home,Starred".
    co_await saveChannelTags(channel, parts.join(u',').toStdString());
    // The result is the new state: true when the star was just added.
    co_return !wasStarred;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[AAUI] toggleStarredTag()  error: ") + e.what());
    GlobalUIAlert::showError(QStringLiteral("Failed to update starred status"));
    throw;
  }
}
