// The hooks that tie the views to the application state and its actions, set by the root view
// before it opens the home page.
#pragma once

// Fills the views' hooks (chat column, channel menu, tags, alerts, deep links, the home page's
// change log) from the application state and its actions. Chat pages go on the root navigator.
void wireRootSeams();
