// The templates the chat-space creation wizard offers: display texts and the built-in chat
// profile a new chat space starts from. A template sets nothing by itself.
#pragma once

#include <QtCore/QString>
#include <array>
#include <string>
#include <vector>

#include "app/widgetz/channel_icons.h"

struct ChannelTemplate {
  QString title;  // unique: the wizard remembers the chosen template by it
  ChannelIcon icon;
  std::string iconName;   // the built-in profile's icon name
  std::string profileId;  // id of a built-in chat profile
  QString description;
  std::array<QString, 3> features;
};

class ChannelTemplates {
 public:
  // The six templates, in the order the wizard shows them.
  static const std::vector<ChannelTemplate>& standard();
};
