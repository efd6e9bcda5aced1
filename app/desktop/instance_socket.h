// The two socket settings of the single-instance guard that differ between the platforms;
// instance_win.cpp and instance_posix.cpp define them.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace veltano::instance_socket {

using Handle = boost::asio::ip::tcp::socket::native_handle_type;

// Keeps child processes (the browser the program starts) from inheriting the socket, so none
// of them can keep the guard's port alive after the program ends. Never fails.
void keep_from_child_processes(Handle s);

// Before the bind: on Windows takes the port for exclusive use, so no other program can bind it
// with SO_REUSEADDR and steal the "SHOW" signal; Linux already refuses such a bind. False when
// the system refuses the option.
bool take_port_exclusively(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace veltano::instance_socket
