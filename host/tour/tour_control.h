// The app tour's control channel: lets a test drive this process's window through its real
// widgets (mouse and key events sent as a person's would be, widgets found by object name or
// shown text) and read back what they show. It is built into the program only when the build
// asks for it (VORNEL_TOUR_CONTROL) and listens only when VORNEL_TOUR_SOCKET names a local
// socket path at start; the socket is readable and writable by the user alone.
//
// One JSON array a line in, one JSON object a line out ({"ok":bool, ...}). A selector is
// "objectName", "objectName:text", ":text" (a widget whose own text, or one of whose labels'
// text, equals `text`), with "#n" appended to take the n-th match; "outer>inner" looks for
// `inner` inside the matches of `outer`. Commands:
//   ["find", sel]              -> {"ok", "count", "widgets":[{"class","name","text","enabled",
//                                  "x","y","w","h","clickable"}]}
//   ["click", sel]             -> clicks the widget's centre through the window (answered first)
//   ["type", sel, text]        -> clicks the field, selects all and types `text`
//   ["key", sel, keys]         -> a key sequence ("Return", "Ctrl+V", "Escape") to the widget
//   ["rowclick", text, part]   -> clicks a message row's "bar" (reaction bar) or "bubble"
//   ["texts"]                  -> {"texts":[...]}: every visible label, button and field text
//   ["rows", sel?]             -> {"rows":[{"sender","text","type","me","mark","parts","texts"}]}:
//                                 the message rows (inside the first match of `sel` if given)
//   ["classes"]                -> {"classes":[...]}: the classes of the visible widgets
//   ["clipboard"] / ["setclipboard", text]
//   ["shot", path]             -> the window (with its open popups and dialogs) as PNG
//   ["resize", w, h] / ["size"] / ["close"]
#pragma once

class QMainWindow;

namespace tour_control {
// Starts the channel on `window` when VORNEL_TOUR_SOCKET asks for it.
void startIfAsked(QMainWindow& window);
}  // namespace tour_control
