// The line icons of the chat-space lists, the channel menu and the channel templates, drawn by
// the kit itself (no icon font is installed) in one colour at any size. The ids are plain values
// so that state code (the list arrangement, the templates) can name an icon without drawing it.
#pragma once

#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <string_view>

enum class ChannelIcon {
  lightBulbOutline,
  labelOutline,
  labelOff,
  labelOffOutline,
  priceTag,
  star,
  starOutline,
  starHalf,
  cloud,
  cloudDone,
  cloudOff,
  envelopeOutline,
  doneAll,
  router,
  sortByAlpha,
  clock,
  history,
  moreHoriz,
  moreVert,
  supportAgentOutline,
  infoOutline,
  settings,
  shareOutline,
  rotateRight,
  autoDelete,
  visibility,
  deleteOutline,
  chatBubbleOutline,
  lockOutline,
  peopleOutline,
  favoriteBorder,
  handshakeOutline,
  interestsOutline,
  chevronUp,
  chevronDown,
};

QPixmap channelIconPixmap(ChannelIcon icon, QColor color, int size = 24);
QIcon channelIcon(ChannelIcon icon, QColor color, int size = 24);

// The icon of a profile's or template's icon name ("chat_bubble_outline", "lock_outline", ...);
// an unknown name gives the chat bubble.
ChannelIcon channelIconByName(std::string_view name);
