#include "main/relay_mode.h"

#include <new>

#include "app_link/app_data_dir.h"
#include "protocol/host_messages.h"
#include "protocol/relay.h"
#include "windows/pipe_connection.h"
#include "windows/standard_streams.h"

namespace host {
namespace {

HostResult<void> set_up_and_relay(std::string_view origin) {
  auto endpoint = load_runtime_endpoint();
  if (!endpoint) return forward_error(endpoint);
  auto connection = win::PipeConnection::open(endpoint->endpoint);
  if (!connection) return forward_error(connection);
  // The handshake is the first frame: the worker, the only other writer,
  // starts after it. No answer is awaited.
  if (auto sent = send_transport_auth(**connection, endpoint->nonce, origin); !sent) return sent;

  auto input = win::open_standard_input();
  if (!input) return forward_error(input);
  auto& out = win::standard_output();
  std::lock_guard lock(out.lock);
  return relay_messages(std::move(*connection), std::move(*input), out.writer);
}

}  // namespace

HostResult<void> run_relay(std::string_view origin) {
  // Running out of memory anywhere in setting the relay up (the standard
  // streams' buffers, the worker's start) is a set-up failure like any
  // other: the caller answers it with the error reply.
  return out_of_memory_as_error([&] { return set_up_and_relay(origin); });
}

}  // namespace host
