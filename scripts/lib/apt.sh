# Sourced by the scripts: installs the Debian packages that are missing, and nothing else.
#
#   ensure_packages PACKAGE...
#
# Asks dpkg which of the named packages are not installed; installs those with apt-get (through
# sudo when not root), after one apt-get update. Fails, naming them, when it cannot.

ensure_packages() {
  local missing=() p
  if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "ensure_packages: not a Debian system; install by hand: $*" >&2
    return 1
  fi
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || {
      echo "ensure_packages: missing ${missing[*]}, and neither root nor sudo to install them" >&2
      return 1
    }
    sudo_cmd=(sudo)
  fi
  echo "Installing: ${missing[*]}" >&2
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2 || {
    echo "ensure_packages: could not install ${missing[*]}" >&2
    return 1
  }
}
