// chat-profiles, chat-profile-editor: the chat profiles page with two profiles of the user's
// own, and its editor overlay over it with every section open.
#include "app/dialogs/form_cards.h"
#include "app/pagez/chat_profiles_page.h"
#include "app/widgetz/chat_profile_editor_form_w.h"
#include "core/data/records/chat_profile_defaults.h"
#include "tests/app/screens/screen_scenes.h"

namespace {

// The user's profiles the scenes show, answered at once.
ChatProfilesPage::Store profileSceneStore() {
  // Stands in for the real storage. The coroutines never suspend, so a load is complete as soon as
  // it is called.
  ChatProfilesPage::Store store;
  store.load = []() -> QCoro::Task<std::vector<ChatProfileData>> {
    // Starts from a built-in profile so that the remaining settings are filled in, then gives it
    // an id of its own and clears the built-in mark, without which it would not pass for the
    // user's.
    ChatProfileData crew = ChatProfileDefaults::friendsAndFamily();
    crew.id = "user_1";
    crew.name = "Saturday crew";
    crew.isBuiltIn = false;
    crew.tags = "Friends,Weekend";
    ChatProfileData work = ChatProfileDefaults::ultraSecure();
    work.id = "user_2";
    work.name = "Work & projects";
    work.isBuiltIn = false;
    co_return std::vector<ChatProfileData>{crew, work};
  };
  // Saving and removing report success but change nothing; another load gives the same two
  // profiles.
  store.save = [](ChatProfileData) -> QCoro::Task<bool> { co_return true; };
  store.remove = [](std::string) -> QCoro::Task<bool> { co_return true; };
  return store;
}

// initState() is called by hand and starts the load. Since the store answers at once, the profiles
// are there when the function returns.
ScreenShot profileScenePage(QSize size) {
  auto* page = new ChatProfilesPage(false, {}, nullptr, nullptr, profileSceneStore());
  page->initState();
  return sceneInWindow(page, size, false);
}

const bool profileScenesRegistered = [] {
  registerScreenScene(QStringLiteral("chat-profiles"), [] {
    return profileScenePage({480, 1000});
  });
  registerScreenScene(QStringLiteral("chat-profile-editor"), [] {
    ScreenShot shot = profileScenePage({480, 1000});
    auto* page = shot.window->findChild<ChatProfilesPage*>();
    // front() needs at least one profile; the scene relies on the load having finished already.
    page->openEditor(page->userProfiles().front());
    // The sections are opened just before the picture, once the editor is in its window. The page
    // pointer is valid because the window owns the page.
    shot.beforeGrab = [page] {
      ChatProfileEditorFormW* form = page->editorOverlay()->form();
      form->expandAllSwitch()->click();
      form->setAdvancedOpen(true);
    };
    return shot;
  });
  return true;
}();

}  // namespace
