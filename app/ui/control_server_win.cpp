// Windows half of the control server's sockets. Windows' SO_REUSEADDR would let another
// program's socket bind the very port we listen on (or ours bind over theirs); the exclusive
// option is the safe form of "address reuse" there.
#include <winsock2.h>

#include "app/base/win_util.h"
#include "app/ui/control_server.h"

namespace veltano {

void enable_address_reuse(boost::asio::ip::tcp::acceptor& acceptor) {
  BOOL on = TRUE;
  if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0)
    throw_win_error(static_cast<DWORD>(WSAGetLastError()), "setsockopt SO_EXCLUSIVEADDRUSE");
}

}  // namespace veltano
