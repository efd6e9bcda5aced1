// Linux socket settings of the single-instance guard, and who this copy runs for.
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "app/base/paths.h"
#include "app/base/unicode.h"
#include "app/desktop/instance.h"
#include "app/desktop/instance_socket.h"

namespace veltano {

namespace instance_socket {

void keep_from_child_processes(Handle s) { ::fcntl(s, F_SETFD, FD_CLOEXEC); }

bool take_port_exclusively(boost::asio::ip::tcp::acceptor&) { return true; }

}  // namespace instance_socket

InstanceOwner this_instance_owner() {
  InstanceOwner me;
  me.folder = path_to_utf8(app_data_dir());
  if (const char* user = std::getenv("USER"); user && *user) {
    me.user = user;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) {
    me.user = pw->pw_name;
  }
  return me;
}

}  // namespace veltano
