// The messages the host composes on its own behalf: the error reply to the
// browser, and the handshake and the maintenance request to the desktop
// application, each written as one frame. The handshake is the first frame of
// every pipe connection; neither application message is ever sent twice on
// one connection.
#pragma once

#include <string_view>

#include "base/byte_channel.h"
#include "json/json.h"

namespace host {

// {"major":1,"minor":0}, both unsigned integers.
json::JsonValue protocol_version();

// The one frame the host writes to the browser on its own behalf. It never
// varies and carries nothing of the failure that caused it.
json::JsonValue error_reply();

// {"nonce":<nonce>,"origin":<origin>,"type":"transportAuth"}
json::JsonValue transport_auth_message(std::string_view nonce, std::string_view origin);

// {"operation":"prepareUpdate","protocol":{"major":1,"minor":0},"type":"maintenance"}
json::JsonValue prepare_update_message();

// Write the message as one frame; nothing is awaited. A nonce too long for
// a frame fails before anything reaches the pipe.
HostResult<void> send_transport_auth(ByteWriter& pipe, std::string_view nonce, std::string_view origin);
HostResult<void> send_prepare_update(ByteWriter& pipe);

}  // namespace host
