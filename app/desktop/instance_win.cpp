// Winsock settings of the single-instance guard.
#include <winsock2.h>

#include "app/desktop/instance_socket.h"

namespace veltano::instance_socket {

void keep_from_child_processes(Handle s) {
  SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(s)), HANDLE_FLAG_INHERIT, 0);
}

bool take_port_exclusively(boost::asio::ip::tcp::acceptor& acceptor) {
  BOOL exclusive = TRUE;
  return setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                    reinterpret_cast<const char*>(&exclusive), sizeof exclusive) == 0;
}

}  // namespace veltano::instance_socket
