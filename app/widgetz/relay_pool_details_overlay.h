// The pool details popup in a chat column's overlay slot: the channel's pool (none when it lost
// it), closed by hiding the column's overlay.
#pragma once

class ChatWidget;
class QWidget;

QWidget* chatRelayPoolDetailsOverlay(ChatWidget* chat);
