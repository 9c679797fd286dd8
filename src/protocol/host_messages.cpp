/*
 * Builds the JSON messages the host sends: the error reply, the pipe handshake and the
 * update-preparation request. The handshake and the request are each written to a pipe as a single
 * frame through write_frame, which also flushes.
 */
#include "protocol/host_messages.h"

#include "protocol/framing.h"

namespace host {

// Protocol version 1.0, included in the error reply and the maintenance message but absent from
// the handshake.
json::JsonValue protocol_version() {
  json::JsonValue version;
  version.set("major", json::JsonValue(json::JsonNumber::from_unsigned(1)));
  version.set("minor", json::JsonValue(json::JsonNumber::from_unsigned(0)));
  return version;
}

json::JsonValue error_reply() {
  json::JsonValue reply;
  reply.set("error", json::JsonValue("Open Velmorantix and enable Browser connection"));
  reply.set("protocol", protocol_version());
  reply.set("type", json::JsonValue("error"));
  return reply;
}

// The handshake holds only the type, the nonce and the caller's origin, each taken as given.
json::JsonValue transport_auth_message(std::string_view nonce, std::string_view origin) {
  json::JsonValue message;
  message.set("type", json::JsonValue("transportAuth"));
  message.set("nonce", json::JsonValue(nonce));
  message.set("origin", json::JsonValue(origin));
  return message;
}

json::JsonValue prepare_update_message() {
  json::JsonValue message;
  message.set("protocol", protocol_version());
  message.set("type", json::JsonValue("maintenance"));
  message.set("operation", json::JsonValue("prepareUpdate"));
  return message;
}

HostResult<void> send_transport_auth(ByteWriter& pipe, std::string_view nonce, std::string_view origin) {
  return write_frame(pipe, transport_auth_message(nonce, origin));
}

HostResult<void> send_prepare_update(ByteWriter& pipe) { return write_frame(pipe, prepare_update_message()); }

}  // namespace host
