// Linux socket settings of the single-instance guard.
#include <fcntl.h>

#include "app/desktop/instance_socket.h"

namespace veltano::instance_socket {

void keep_from_child_processes(Handle s) { ::fcntl(s, F_SETFD, FD_CLOEXEC); }

bool take_port_exclusively(boost::asio::ip::tcp::acceptor&) { return true; }

}  // namespace veltano::instance_socket
