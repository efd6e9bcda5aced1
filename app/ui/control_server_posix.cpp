// Linux half of the control server's sockets: SO_REUSEADDR only lets a new listener bind over
// connections left in TIME_WAIT, never share a port with a live listener.
#include "app/ui/control_server.h"

namespace veltano {

void enable_address_reuse(boost::asio::ip::tcp::acceptor& acceptor) {
  acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
}

}  // namespace veltano
