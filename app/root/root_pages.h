// What the root view puts on its navigator until the real pages come: the home page (start-up,
// then the failure page or the channel list) and the channel list around the chat-space list;
// and the hooks that tie the merged views to the application state and its actions.
#pragma once

#include <memory>

class Navigator;
class Route;

// The home route: runs `AppState::init`, releases the window (`SplashVideo::resume`), waits
// until the application is ready, then replaces itself with "/FatalErrorPage" (the failure
// text) or "/ChannelListPage".
std::shared_ptr<Route> homeRoute();

// Fills the views' hooks (layout switch, chat column, channel menu, tags, alerts) from the
// application state and its actions, and gives "/ChannelListPage" its list while no real page
// is registered. Chat pages go on the root navigator.
void wireRootSeams();
