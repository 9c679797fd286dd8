#include "app_link/prepare_update.h"

#include "app_link/app_data_dir.h"
#include "protocol/approved_origin.h"
#include "protocol/host_messages.h"
#include "windows/pipe_connection.h"

namespace host {

HostResult<void> prepare_update() {
  auto endpoint = load_runtime_endpoint();
  if (!endpoint) return forward_error(endpoint);
  auto connection = win::PipeConnection::open(endpoint->endpoint);
  if (!connection) return forward_error(connection);
  // The connection is closed, not shut down, when it goes out of scope.
  if (auto sent = send_transport_auth(**connection, endpoint->nonce, approved_origin()); !sent) return sent;
  return send_prepare_update(**connection);
}

}  // namespace host
