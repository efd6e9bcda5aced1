// Winsock settings of the single-instance guard, and who this copy runs for.
#include <windows.h>
#include <winsock2.h>

#include "app/base/paths.h"
#include "app/base/unicode.h"
#include "app/desktop/instance.h"
#include "app/desktop/instance_socket.h"

namespace veltano {

namespace instance_socket {

void keep_from_child_processes(Handle s) {
  // The mask names the one flag to change and the 0 clears it; the handle's other flags stay as
  // they are.
  SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(s)), HANDLE_FLAG_INHERIT, 0);
}

bool take_port_exclusively(boost::asio::ip::tcp::acceptor& acceptor) {
  BOOL exclusive = TRUE;
  // Winsock returns 0 on success. On a refusal bind_and_listen stops before the bind, so `primary`
  // stays false.
  return setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                    reinterpret_cast<const char*>(&exclusive), sizeof exclusive) == 0;
}

}  // namespace instance_socket

InstanceOwner this_instance_owner() {
  InstanceOwner me;
  me.folder = path_to_utf8(app_data_dir());
  wchar_t name[257] = {};
  // Counted in wide characters, not bytes: 256 for the name and one for its terminator.
  DWORD size = 257;
  // When the call fails the name stays empty, and shown_user later turns that into "?".
  if (GetUserNameW(name, &size)) me.user = narrow(name);
  return me;
}

}  // namespace veltano
