// tags-sheet, channel-settings-admin, channel-settings-member, invite-loading, invite-failed,
// invite-join, profile-form: the chat-space tags, settings and invite views and the chat profile
// form, each in a window of its own.
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "app/dialogs/channel_edit_w.h"
#include "app/dialogs/channel_tags_selector_w.h"
#include "app/dialogs/form_cards.h"
#include "app/dialogs/invite_confirmation_page.h"
#include "app/dialogs/invite_loading_dialog.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/chat_profile_editor_form_w.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/bloc/channel_state_ui.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/chat_profile_defaults.h"
#include "core/data/records/relay_pool_data.h"
#include "tests/app/screens/screen_scenes.h"

namespace {

// Makes a channel in memory. The id text comes from the name, so "Choir" becomes "scene-Choir";
// the number 7, the alias and the pool are alike for every channel made here. `tags` is one string
// with commas between the tags, and may be empty.
std::shared_ptr<ChannelStateUI> tagsSceneChannel(const char* name, const char* tags, bool admin) {
  ChannelStateUI::Options o;
  o.tags = std::string(tags);
  o.isAdmin = admin;
  o.notifyAllowed = true;
  o.shareEnabled = true;
  o.alias = std::string("Saturday crew");
  auto c = std::make_shared<ChannelStateUI>(7, std::string("scene-") + name, name,
                                            std::make_shared<SomebodyStateUI>("me"),
                                            SomebodyStateUIMap{}, 1, o);
  // The pool is set after construction, as the constructor is not given one.
  c->relayPoolUI = std::make_shared<RelayPoolUI>(
      std::make_shared<RelayPoolData>(1, "Home relays", RelayMode::single), false);
  return c;
}

// Has static storage, so the loader coroutine that returns it can read it at any time.
SharePkgResult tagsSceneNever;

// One flag covers all the scenes of this file: the lambda registers them one after the other and
// ends with true, whatever the single registrations return.
const bool tagsScenesRegistered = [] {
  registerScreenScene(QStringLiteral("tags-sheet"), [] {
    auto channel = tagsSceneChannel("Garden club", "Starred,Work,plants", true);
    // The edited channel is in the list as well, beside two others whose tags differ from its own.
    std::vector<std::shared_ptr<ChannelStateUI>> all{
        channel, tagsSceneChannel("Choir", "music,Family,Weekend", false),
        tagsSceneChannel("Bikes", "Archive,repairs", false)};
    return sceneInWindow(new ChannelTagsSelectorW(channel, all), {440, 900}, true);
  });
  registerScreenScene(QStringLiteral("channel-settings-admin"), [] {
    return sceneInWindow(new ChannelEditW(tagsSceneChannel("Garden club", "Work,plants", true)),
                         {440, 900}, true);
  });
  registerScreenScene(QStringLiteral("channel-settings-member"), [] {
    return sceneInWindow(new ChannelEditW(tagsSceneChannel("Garden club", "", false)), {440, 800},
                         true);
  });
  registerScreenScene(QStringLiteral("invite-loading"), [] {
    // The dialog takes a function that makes the task, not a running task. This scene does not
    // call loadInvite() itself, unlike invite-failed, and shows the dialog as constructed.
    auto* dialog = new InviteLoadingDialog(
        []() -> QCoro::Task<SharePkgResult> { co_return tagsSceneNever; },
        QStringLiteral("Joining Chat Space"), QStringLiteral("Fetching chat space details..."));
    // The view is an empty widget; the dialog is laid over it by hand, outside the layout. With x
    // 60 and width 380 it ends at 440 of 500, which leaves 60 on either side. Setting the parent
    // also makes the window its owner.
    auto shot = sceneInWindow(new QWidget, {500, 400}, false);
    dialog->setParent(shot.window.get());
    dialog->setGeometry(60, 100, 380, dialog->sizeHint().height());
    return shot;
  });
  registerScreenScene(QStringLiteral("invite-failed"), [] {
    auto* dialog = new InviteLoadingDialog(
        []() -> QCoro::Task<SharePkgResult> { co_return SharePkgResult::sameUUID; },
        QStringLiteral("Joining Chat Space"), QStringLiteral("Fetching chat space details..."));
    // The load starts before sizeHint() is read below, so whatever it has changed in the dialog by
    // then counts in the height. Its loader returns at once with sameUUID, the result this scene
    // shows.
    startDetached(dialog->loadInvite(), nullptr);
    auto shot = sceneInWindow(new QWidget, {500, 400}, false);
    dialog->setParent(shot.window.get());
    dialog->setGeometry(60, 100, 380, dialog->sizeHint().height());
    return shot;
  });
  registerScreenScene(QStringLiteral("invite-join"), [] {
    return sceneInWindow(
        new InviteConfirmationPage(tagsSceneChannel("Garden club", "", false), false), {800, 900},
        false);
  });
  registerScreenScene(QStringLiteral("profile-form"), [] {
    auto* form = new ChatProfileEditorFormW(ChatProfileDefaults::friendsAndFamily(), true, true);
    // Both switches are set before the form goes into the scroll area, so it is laid out already
    // unfolded.
    form->expandAllSwitch()->setChecked(true);
    form->setAdvancedOpen(true);
    auto* scroll = new QScrollArea;
    // Lets the form take the width of the scroll area; without it the form would keep a size of
    // its own.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(form);
    return sceneInWindow(scroll, {480, 1900}, false);
  });
  return true;
}();

}  // namespace
