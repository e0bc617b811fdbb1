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
//   ["type", sel, text]        -> clicks the field, then selects all and types `text` as key
//                                 strokes through the window to whatever has the focus; fails
//                                 ("focus is on ...") when the press did not put it in `sel`
//   ["key", sel, keys]         -> a key sequence ("Return", "Ctrl+V", "Escape") through the
//                                 window to the focus, which must lie in `sel` ("": anywhere)
//   ["rowclick", text, part]   -> clicks a message row's "bar" (reaction bar), "bubble" or the
//                                 shown widget of that object name inside it
//   ["texts"]                  -> {"texts":[...]}: every visible label, button and field text
//   ["rows", sel?]             -> {"rows":[{"sender","text","type","me","mark","parts","texts"}]}:
//                                 the message rows (inside the first match of `sel` if given)
//   ["classes"]                -> {"classes":[...]}: the classes of the visible widgets
//   ["clipboard"] / ["setclipboard", text]
//   ["shot", path]             -> the window (with its open popups and dialogs) as PNG
//   ["regions"]                -> {"regions":[{"kind","class","name","x","y","w","h",
//                                 "partial"}]}: where the shot shows another window, an open
//                                 sheet, card or popup menu ("sheet") and each chat row's bubble
//                                 ("row"; "partial" when scrolled partly out of view)
//   ["resize", w, h] / ["size"] (with "active", "appActive" and "focus") / ["close"]
//   ["deactivate"]             -> leaves none of the program's windows active, as a press in
//                                 another program's window does; ok when the program is inactive
#pragma once

class QMainWindow;

namespace tour_control {
// Starts the channel on `window` when VORNEL_TOUR_SOCKET asks for it.
void startIfAsked(QMainWindow& window);
}  // namespace tour_control
