#!/usr/bin/env bash
# Installs, runs and uninstalls the Windows product under Wine, once for an ordinary user and
# once for a user whose profile folder has Hebrew letters and a space in its name.
#
#   tests/system/windows_product_test.sh [BUILD_DIR]
#
# BUILD_DIR is the Windows build folder (default build/windows); scripts/package brings its
# installer up to date first. Each run gets its own throwaway Wine prefix, a virtual display,
# and a network namespace with only the loopback address, so the program's holiday feeds
# cannot reach out and a copy running elsewhere on the machine cannot hold its ports.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(realpath -m "${1:-$root/build/windows}")"
source "$root/scripts/lib/apt.sh"
source "$root/scripts/lib/netns.sh"

# Re-run inside a loopback-only network namespace and a virtual display, after bringing the
# installer up to date (an incremental build, so the proof is always of the current tree).
if [ -z "${VELTANO_PROOF_INNER:-}" ]; then
  ensure_packages wine xvfb icoutils curl unzip binutils binutils-mingw-w64-x86-64 iproute2 \
    python3
  "$root/scripts/package" --build-dir "$build"
  export VELTANO_PROOF_INNER=1
  run_isolated xvfb-run -a bash "$0" "$build"
fi
only_loopback || { echo "windows product: not in a network namespace of its own" >&2; exit 1; }

# Name and version as the build wrote them; scripts/package named the installer with them.
name="$(cat "$build/product_name.txt")"
version="$(cat "$build/version.txt")"
setup="$build/$name-$version-setup.exe"

WORK="$(mktemp -d /tmp/veltano-proof-work.XXXXXX)"
current_prefix=""
cleanup() {
  if [ -n "$current_prefix" ]; then
    WINEPREFIX="$current_prefix" wineserver -k 2>/dev/null || true
    rm -rf "$current_prefix"
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

failures=0
passes=0
step() { printf '  %s\n' "$*"; }
fail() {
  printf '  FAIL: %s\n' "$*"
  failures=$((failures + 1))
}
check() {  # description, command...
  local what="$1"
  shift
  if "$@"; then
    step "ok: $what [${SECONDS}s]"
    passes=$((passes + 1))
  else
    fail "$what [${SECONDS}s]"
  fi
}

# Waits up to $1 seconds for the command to succeed.
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.25
  done
}

ui_url="http://127.0.0.1:47352"
page_answers() { curl -sf --max-time 2 -o /dev/null "$ui_url/api/state"; }
page_silent() { ! curl -s --max-time 2 -o /dev/null "$ui_url/api/state"; }

# A registry key as UTF-8 text (reg export writes UTF-16), empty when the key is missing.
reg_text() {
  local out="$WINEPREFIX/reg-export.reg"
  rm -f "$out"
  wine reg export "$1" 'Z:'"${out//\//\\}" /y >/dev/null 2>&1 || true
  [ -f "$out" ] && iconv -f UTF-16LE -t UTF-8 "$out" | tr -d '\r' | sed '1s/^\xEF\xBB\xBF//'
  return 0
}

is_png_256() {
  python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read(32)
ok = data[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", data[16:24]) == (256, 256)
sys.exit(0 if ok else 1)
EOF
}

ico_sizes() {
  python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
reserved, kind, count = struct.unpack("<HHH", data[:6])
sizes = []
for i in range(count):
    w, h = data[6 + 16 * i], data[7 + 16 * i]
    sizes.append(str(w or 256) + "x" + str(h or 256))
print(" ".join(sizes) if (reserved, kind) == (0, 1) else "not-an-icon")
EOF
}

json_field() {  # file or -, python expression over `d`
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1]) if sys.argv[1] != "-" else sys.stdin); print(eval(sys.argv[2]))' "$@"
}

only_system_imports() {
  local dlls bad=""
  dlls="$(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)"
  step "imports: $(echo $dlls)"
  for d in $dlls; do
    case "$d" in
      kernel32.dll | user32.dll | gdi32.dll | shell32.dll | advapi32.dll | ole32.dll | \
        oleaut32.dll | comdlg32.dll | comctl32.dll | winhttp.dll | ws2_32.dll | mswsock.dll | \
        winmm.dll | msvcrt.dll | shcore.dll | shlwapi.dll | bcrypt.dll | crypt32.dll | \
        secur32.dll | ntdll.dll | uxtheme.dll | dwmapi.dll | version.dll | iphlpapi.dll | \
        api-ms-win-*.dll) ;;
      *) bad="$bad $d" ;;
    esac
  done
  [ -z "$bad" ] || { step "not a system DLL:$bad"; return 1; }
}

# Process ids of the program running in this run's Wine prefix (other runs may have their own).
program_pids() {
  local d cmd env pids=""
  for d in /proc/[0-9]*; do
    # Processes come and go while the loop runs; one that is gone is simply not counted.
    cmd="$( { tr '\0' '\n' <"$d/cmdline"; } 2>/dev/null || true)"
    [[ "${cmd%%$'\n'*}" == *'Merovin\Veltano.exe' ]] || continue
    env="$( { tr '\0' '\n' <"$d/environ"; } 2>/dev/null || true)"
    grep -qxF "WINEPREFIX=$WINEPREFIX" <<<"$env" || continue
    pids="$pids ${d#/proc/}"
  done
  echo $pids
}

page_served() {
  local page
  page="$(curl -sf --max-time 5 "$ui_url/")" && grep -qF "<title>$name" <<<"$page"
}

no_run_value() {
  local text
  text="$(reg_text "$1")"
  ! grep -q '^"Veltano"=' <<<"$text"
}

# The icon group the executable carries, as a list of sizes (icoutils reads the resources).
exe_icon_sizes() {
  local ico="$WORK/exe-icon.ico"
  wrestool -x -t 14 "$1" >"$ico" 2>/dev/null || return 1
  ico_sizes "$ico"
}

has_resources() {
  local exe="$1" texts headers
  # Captured first: grep -q ends a pipe early, which pipefail would count as a failure.
  texts="$(strings -el "$exe")"
  headers="$(x86_64-w64-mingw32-objdump -p "$exe")"
  # The manifest is stored as plain text, the version strings as UTF-16.
  grep -q 'level="asInvoker"' "$exe" &&
    grep -q 'Microsoft.Windows.Common-Controls' "$exe" &&
    grep -q '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a' "$exe" &&
    grep -qx "$name" <<<"$texts" &&
    grep -qx "$version" <<<"$texts" &&
    grep -q 'Subsystem.*(Windows GUI)' <<<"$headers"
}

run_as_user() {  # label, Wine user name
  local label="$1" user="$2"
  echo "== $label (profile folder \"$user\")"
  local prefix
  prefix="$(mktemp -d /tmp/veltano-proof.XXXXXX)"
  current_prefix="$prefix"
  export WINEPREFIX="$prefix" WINEDEBUG=-all USER="$user" LOGNAME="$user"
  # No desktop entries on the host for the Start-menu shortcut.
  export WINEDLLOVERRIDES="winemenubuilder.exe=d"
  wineserver -p
  wine wineboot >/dev/null 2>&1 </dev/null
  # The program falls back on the system's browser when it finds neither Edge nor Chrome;
  # here that browser is a program that does nothing.
  wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d true /f >/dev/null 2>&1

  local profile="$prefix/drive_c/users/$user"
  local win_profile='C:\users\'"$user"
  local program="$profile/AppData/Local/Programs/$name"
  local win_program="$win_profile"'\AppData\Local\Programs\'"$name"
  local data="$profile/AppData/Roaming/Veltano"
  local shortcut="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/$name.lnk"
  local run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
  local uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Veltano'
  check "the profile folder exists" test -d "$profile"

  # -- install
  local rc=0
  wine "$setup" /S </dev/null >/dev/null 2>&1 || rc=$?
  check "silent install ends with status 0 (was $rc)" test "$rc" = 0
  check "the executable is installed" test -f "$program/Veltano.exe"
  check "the page is installed" test -f "$program/web/index.html"
  check "the default bell is installed" test -f "$program/assets/default_bell.wav"
  check "the uninstaller is installed" test -f "$program/Uninstall.exe"
  check "the Start-menu shortcut \"$name\" exists" test -f "$shortcut"
  local entry
  entry="$(reg_text "$uninstall_key")"
  check "an entry in the list of installed programs" grep -qx "\"DisplayName\"=\"$name\"" <<<"$entry"
  check "the entry names its uninstaller" grep -qF '"UninstallString"="\"'"${win_program//\\/\\\\}"'\\Uninstall.exe\""' <<<"$entry"

  # -- the program the installer started
  check "the program answers on 127.0.0.1:47352" wait_for 60 page_answers
  local state
  state="$(curl -sf --max-time 5 "$ui_url/api/state" || true)"
  check "the state document carries version $version" \
    test "$(json_field - 'd.get("version")' <<<"$state" 2>/dev/null)" = "$version"
  check "the page is served with its title" page_served
  local reply
  reply="$(curl -sf --max-time 5 -H 'Content-Type: application/json' \
    -d '{"op":"set_volume","value":42}' "$ui_url/api/action" || true)"
  check "an action is answered with ok" test "$(json_field - 'd.get("ok")' <<<"$reply" 2>/dev/null)" = True
  check "config.json is in the data folder" test -f "$data/config.json"
  check "the action reached config.json" \
    test "$(json_field "$data/config.json" 'd.get("volume")' 2>/dev/null)" = 0.42
  local run
  run="$(reg_text "$run_key")"
  check "the Run value names the installed executable" \
    grep -qxF '"Veltano"="\"'"${win_program//\\/\\\\}"'\\Veltano.exe\""' <<<"$run"
  check "icon.png (256 by 256) is written into the program folder" is_png_256 "$program/assets/icon.png"
  check "icon.ico with six sizes is written into the program folder" \
    test "$(ico_sizes "$program/assets/icon.ico" 2>/dev/null)" = "16x16 32x32 48x48 64x64 128x128 256x256"
  check "the data folder holds no error.log" test ! -e "$data/error.log"

  # -- a second start hands over to the running one
  rc=0
  timeout 60 wine "$program/Veltano.exe" </dev/null >/dev/null 2>&1 || rc=$?
  check "a second start ends with status 0 (was $rc)" test "$rc" = 0
  check "the first instance still answers" page_answers

  # -- uninstall: the uninstaller runs a copy of itself from the temp folder and returns
  wine "$program/Uninstall.exe" /S </dev/null >/dev/null 2>&1 || true
  check "the uninstaller removes the program folder" wait_for 60 test ! -e "$program"
  check "the running program has ended" wait_for 30 page_silent
  check "the Run value is gone" no_run_value "$run_key"
  check "the entry in the list of installed programs is gone" test -z "$(reg_text "$uninstall_key")"
  check "the shortcut is gone" test ! -e "$shortcut"
  check "config.json is kept" test -f "$data/config.json"
  check "the kept settings are the user's" \
    test "$(json_field "$data/config.json" 'd.get("volume")' 2>/dev/null)" = 0.42

  if [ "${3:-}" = remove-data ]; then
    # -- once more, then an update over the running program, and this time the user asks for
    # the data to go too
    wine "$setup" /S </dev/null >/dev/null 2>&1 || true
    check "the reinstalled program answers" wait_for 60 page_answers
    check "the reinstalled program keeps the settings" \
      test "$(json_field "$data/config.json" 'd.get("volume")' 2>/dev/null)" = 0.42
    local before after
    before="$(program_pids)"
    rc=0
    wine "$setup" /S </dev/null >/dev/null 2>&1 || rc=$?
    check "an update over the running program ends with status 0 (was $rc)" test "$rc" = 0
    check "the updated program answers" wait_for 60 page_answers
    after="$(program_pids)"
    step "program process before the update: ${before:-none}, after: ${after:-none}"
    check "the update replaced the running program with a new one" \
      test -n "$before" -a -n "$after" -a "$before" != "$after"
    wine "$program/Uninstall.exe" /S /REMOVEDATA </dev/null >/dev/null 2>&1 || true
    check "the uninstaller removes the program folder again" wait_for 60 test ! -e "$program"
    check "the program has ended again" wait_for 30 page_silent
    check "/REMOVEDATA removes the data folder" wait_for 10 test ! -e "$data"
  fi

  wineserver -k || true
  rm -rf "$prefix"
  current_prefix=""
}

check "Veltano.exe imports only system DLLs" only_system_imports "$build/Veltano.exe"
check "Veltano.exe is a GUI program with manifest and version resource" has_resources "$build/Veltano.exe"
check "Veltano.exe carries the bell icon in six sizes" \
  test "$(exe_icon_sizes "$build/Veltano.exe")" = "16x16 32x32 48x48 64x64 128x128 256x256"
portable="$build/$name-$version-portable.zip"
zip_list="$(unzip -Z1 "$portable" 2>/dev/null || true)"
check "the portable zip holds the program folder" \
  bash -c 'for f in Veltano.exe web/index.html web/app.js web/app.css assets/default_bell.wav; do
             grep -qxF "$0/$f" <<<"$1" || exit 1; done' "$name" "$zip_list"
run_as_user "ordinary profile" "teacher" remove-data
run_as_user "Hebrew profile with a space" "מורה ראשי"

echo "product: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
