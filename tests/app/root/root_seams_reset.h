// Undoes what the root view sets process-wide (`wireRootSeams`, the home page's hooks, the
// splash video's hold), so that the tests after one that ran the root view start clean.
#pragma once

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_links_state.h"
#include "app/pagez/chat_page.h"
#include "app/pagez/splash_page_video.h"
#include "app/widgetz/alert_face.h"
#include "app/widgetz/chat_column_actions.h"
#include "splash_video/splash_video.h"

namespace vornel_test {

inline void resetRootSeams() {
  SplashVideo::resetForTests();
  SplashPageVideo::hooks() = {};
  chatPagesEnv() = {};
  ChatColumnActions::current() = {};
  AppActionsUI::popChatPage = nullptr;
  AppActionsUI::tagsProcMain = nullptr;
  AppActionsUI::tagsNotifyUI = nullptr;
  AlertPresenterSettings::alertAnimationIndex = nullptr;
  AppLinksState::instance().handler = nullptr;
}

}  // namespace vornel_test
