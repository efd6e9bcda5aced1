# Sourced by the scripts that start the real program: it runs in a network namespace of its own
# with only the loopback interface, up. A copy already running on the machine then cannot hold
# its fixed ports, and nothing the tests start can reach past 127.0.0.1.
#
#   only_loopback              true when this process already sees nothing but a loopback
#                              that is up
#   run_isolated CMD...        replaces this process by CMD in a fresh namespace of that kind
#   ensure_isolated "$0" "$@"  at the top of a bash script: returns when it already runs
#                              isolated, otherwise runs the script again, isolated
#
# Root gets the namespace from `unshare --net`; anyone else from `unshare --map-root-user --net`
# where the system allows user namespaces. When neither is permitted the run stops with a
# message: sharing the host's network would make the results depend on what else runs there.

only_loopback() {
  local links
  links=$(ip -o link show 2>/dev/null | awk -F': ' '{print $2}') || return 1
  [ "$links" = lo ] && [[ "$(ip -o link show lo)" == *"<LOOPBACK,UP"* ]]
}

run_isolated() {
  local how
  for how in "--net" "--map-root-user --net"; do
    # shellcheck disable=SC2086  # the options are meant to split
    if unshare $how true 2>/dev/null; then
      # shellcheck disable=SC2086
      exec unshare $how -- bash -c 'ip link set lo up && exec "$@"' isolated "$@"
    fi
  done
  echo "cannot make a network namespace of its own for: $*" >&2
  echo "(needs root or user namespaces: 'unshare --net true' and" \
    "'unshare --map-root-user --net true' both failed)" >&2
  exit 1
}

ensure_isolated() {
  only_loopback && return 0
  run_isolated bash "$@"
}
