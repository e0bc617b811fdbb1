// A relay never learns a channel's uuid: every key of the chat space derives from it. Wherever
// the client names a channel to a relay (registering, subscribing, authenticating, removing)
// it sends this name instead. Every member derives the same name from the same uuid, so the
// relay still groups the members of one channel.
#pragma once

#include <string>
#include <string_view>

// The first 16 bytes of SHA-256 over "vornel-relay-channel:" + uuid, as a lower-case UUID text
// (8-4-4-4-12).
std::string relayChannelName(std::string_view channelUuid);

// What a relay knows an attachment transfer by. A transfer id begins with the channel's uuid,
// so it stays inside the client: uploads, downloads and cancels name the transfer to the relay
// by the first 16 bytes of SHA-256 over "vornel-relay-transfer:" + transfer id, as a lower-case
// UUID text. Sender and receivers derive the same name from the same transfer id.
std::string relayTransferName(std::string_view transferId);
