#!/usr/bin/env bash
# Installs, runs and uninstalls the Windows product under Wine, once for an ordinary user and
# once for a user whose profile folder has Hebrew letters and a space in its name. A stand-in
# Edge records every start of the control window; a start by hand opens it, a silent
# installation's start and a start at log-on (the Run value's argument) do not. For the ordinary
# user also: the installer's pages clicked through with the finish page's box unticked (a fresh
# install and an update over the running program), and the settings file given with /CONFIG=
# (placed, kept, or refused: missing, no settings file, or one the program cannot read whole).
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
source "$root/scripts/lib/msi.sh"

# Re-run inside a loopback-only network namespace and a virtual display, after bringing the
# installer up to date (an incremental build, so the proof is always of the current tree).
if [ -z "${VELTANO_PROOF_INNER:-}" ]; then
  ensure_packages wine xvfb icoutils curl unzip binutils binutils-mingw-w64-x86-64 iproute2 \
    python3 msitools wixl
  "$root/scripts/package" --build-dir "$build"
  cmake --build "$build" --target fake_browser installer_driver -j"$(nproc)" >/dev/null
  export VELTANO_PROOF_INNER=1
  run_isolated xvfb-run -a bash "$0" "$build"
fi
only_loopback || { echo "windows product: not in a network namespace of its own" >&2; exit 1; }

# Name and version as the build wrote them; scripts/package named the installer with them.
name="$(cat "$build/product_name.txt")"
version="$(cat "$build/version.txt")"
setup="$build/$name-$version-setup.exe"
msi="$build/$name-$version.msi"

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

# The whole exit status of a Windows program. Wine hands Linux only its low eight bits (1638
# arrives as 102), so cmd waits for the program and says the status itself.
windows_status() {  # executable (a Linux path), arguments...
  local exe='Z:'"${1//\//\\}"
  shift
  { wine cmd /c "start \"\" /wait \"$exe\" $* & call echo status=%^errorlevel%" </dev/null 2>/dev/null ||
    true; } | tr -d '\r' | sed -n 's/^status=//p'
}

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
# The users' trays (--tray) of the installed program.
tray_pids() {
  local d pids=""
  for d in /proc/[0-9]*; do
    { tr '\0' '\n' <"$d/cmdline"; } 2>/dev/null | grep -qxF -- --tray || continue
    { tr '\0' '\n' <"$d/cmdline"; } 2>/dev/null | head -1 | grep -q 'Veltano.exe$' || continue
    pids="$pids ${d#/proc/}"
  done
  echo $pids
}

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

# The Run value's data, as reg export writes it with backslashes and quotes escaped.
run_value_is() {  # key, data
  local text want
  text="$(reg_text "$1")"
  want="$(printf '%s' "$2" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g')"
  grep -qxF "\"Veltano\"=\"$want\"" <<<"$text"
}

# Starts of the stand-in browser so far: one line each, the arguments split by tabs.
launches() { if [ -f "$browser_log" ]; then grep -c . "$browser_log" || true; else echo 0; fi; }
# True when every running copy of the program was started with --background (and one runs).
started_in_background() {
  local pids pid
  pids="$(program_pids)"
  [ -n "$pids" ] || return 1
  for pid in $pids; do
    tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qxF -- --background || return 1
  done
}
one_program_runs() { [ "$(program_pids | wc -w)" = 1 ]; }

# The installer with its pages clicked through; $1 is how the finish page's box is left. In
# Hebrew: Wine's Windows speaks neither of the installer's languages, which would bring up the
# language dialog (by_hand_in below answers it).
install_by_hand() {  # ticked|unticked, installer arguments...
  local box="$1"
  shift
  wine "$setup" /LANG=he "$@" </dev/null >/dev/null 2>&1 &
  local setup_pid=$!
  local rc=0
  timeout 180 wine "$build/tests/installer_driver.exe" "$box" 150 </dev/null >/dev/null 2>&1 || rc=$?
  wait "$setup_pid" || rc=$?
  return $rc
}

# The installer or the uninstaller clicked through (the finish page's box unticked), in the
# language of Windows that LANG gives Wine; the texts its windows showed go into a file, and the
# language dialog, when it comes, is answered with the language at that place in its list.
by_hand_in() {  # LANG, executable, texts file, place in the language list or ""
  local lang="$1" exe="$2" texts="$3" language="$4"
  local rc=0
  rm -f "$texts"
  LANG="$lang" LC_ALL="$lang" wine "$exe" </dev/null >/dev/null 2>&1 &
  local exe_pid=$!
  local args=(unticked 150 'Z:'"${texts//\//\\}")
  [ -n "$language" ] && args+=("$language")
  LANG="$lang" LC_ALL="$lang" timeout 180 wine "$build/tests/installer_driver.exe" "${args[@]}" \
    </dev/null >/dev/null 2>&1 || rc=$?
  wait "$exe_pid" || rc=$?
  return $rc
}
# A line among the texts, trailing blanks aside (NSIS ends its captions with one).
texts_have() { [ -f "$1" ] && sed 's/ *$//' "$1" | grep -qxF -- "$2"; }
texts_lack() {  # file, texts...
  local file="$1" t
  shift
  [ -s "$file" ] || return 1
  for t in "$@"; do ! texts_have "$file" "$t" || return 1; done
}

# A member of the state document of the running program.
state_field() { curl -sf --max-time 5 "$ui_url/api/state" | json_field - "$1" 2>/dev/null; }
log_has() { [ -f "$1" ] && grep -qF -- "$2" "$1"; }

hint_remembered() { test "$(json_field "$1" 'd.get("tray_hint_shown")' 2>/dev/null)" = True; }

# For wait_for, which must run the count each time: true once there are more than $1 starts.
more_launches_than() { [ "$(launches)" -gt "$1" ]; }
launch_arg() {  # line number, argument prefix: that argument of that start
  sed -n "${1}p" "$browser_log" | tr '\t' '\n' | grep -m1 -F -- "$2" || true
}

# A --user-data-dir argument naming ui-profile in the user's local application data folder.
local_profile_arg() {
  [[ "$1" == '--user-data-dir=C:\users\'* && "$1" == *'\AppData\Local\Veltano\ui-profile' ]]
}

# The installer of this tree as scripts/package builds it, but of another version and without
# compression (built in seconds, its strings readable).
build_installer() {  # version, output
  local nsi="$WORK/plain.nsi"
  sed 's|^SetCompressor .*|SetCompress off|' "$root/packaging/installer.nsi" >"$nsi"
  makensis -V1 -INPUTCHARSET UTF8 -DPRODUCT_NAME="$name" -DVERSION="$1" \
    -DFILES_NSH="$build/package/files.nsh" -DOUTFILE="$2" \
    -DICON="$build/resources-win/icon.ico" -DICON_PNG="$build/resources-win/icon.png" \
    -DTEXTS_NSH="$build/packaging/installer_texts.nsh" "$nsi" >/dev/null
}

# A version below $1 (three parts): 1.2.0 gives 0.99.0, 0.3.0 gives 0.2.99, 0.0.4 gives 0.0.3.
older_version() {
  awk -F. '{ if ($1 > 0) print $1-1".99.0"; else if ($2 > 0) print "0."$2-1".99";
             else print "0.0."$3-1 }' <<<"$1"
}

# The installer speaks Hebrew and Arabic and nothing else, its Hebrew Close button without NSIS's
# stray mark, and it holds every text of its catalogue part in both languages. The strings in the
# real installer are compressed, so this reads an uncompressed build of the same script.
installer_speaks_hebrew_and_arabic() {
  local out="$WORK/plain-setup.exe"
  build_installer "$version" "$out" || return 1
  python3 - "$out" "$root/texts" "$name" <<'PY'
import json, re, sys
data = open(sys.argv[1], "rb").read()
texts, name = sys.argv[2], sys.argv[3]
def count(text):
    return data.count(text.encode("utf-16-le"))
failed = []
# NSIS's own buttons: a table for the installer and one for the uninstaller in each language,
# and no English one beside them. "Cancel" once: the language dialog's own template (its
# buttons are the plugin's, not a language table's).
for text, times in [("&סגור", 2), ("סגור&", 0), ("ה&בא >", 2), ("إ&غلاق", 2), ("ال&تالي >", 2),
                    ("&Next >", 0), ("< &Back", 0), ("&Close", 0), ("Cancel", 1),
                    ("Installer Language", 0), ("Please select a language.", 0)]:
    if count(text) != times:
        failed.append(f"{text!r} {count(text)} times, not {times}")
# The language dialog lists both languages by their own names.
for text in ("עברית", "العربية"):
    if count(text) == 0:
        failed.append(f"{text!r} missing")
# Every text of installer.json in both languages: {product} as the name, the other slots as
# NSIS variables, which cut the text into pieces.
for code in ("he", "ar"):
    with open(f"{texts}/{code}/installer.json", encoding="utf-8") as f:
        catalogue = json.load(f)
    for key, text in catalogue.items():
        for piece in re.split(r"\{[a-z_0-9]+\}", text.replace("{product}", name)):
            if piece.strip() and count(piece.replace("\n", "\r\n")) == 0:
                failed.append(f"{code} {key}: {piece!r} missing")
for line in failed:
    print("  " + line)
sys.exit(1 if failed else 0)
PY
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
  local local_data="$profile/AppData/Local/Veltano"
  check "the profile folder exists" test -d "$profile"

  # Edge as a stand-in that records its arguments and ends at once.
  browser_log="$WORK/browser-$label.log"
  browser_log="${browser_log// /-}"
  rm -f "$browser_log"
  export FAKE_BROWSER_LOG='Z:'"${browser_log//\//\\}"
  local edge="$prefix/drive_c/Program Files/Microsoft/Edge/Application"
  mkdir -p "$edge"
  cp "$build/tests/fake_browser.exe" "$edge/msedge.exe"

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
  check "the Run value is the installed executable, quoted, then --background" \
    run_value_is "$run_key" "\"$win_program\\Veltano.exe\" --background"
  check "the silent installation started the program with --background" started_in_background
  # A start by hand opens its window 300 ms into the run; this waits ten times as long.
  sleep 3
  check "the silent installation's start opened no window" test "$(launches)" = 0
  check "veltano.log tells the start in the background, the version and the port" \
    log_has "$data/veltano.log" "$name $version started in the background, control page on port 47352"
  check "veltano.log names the executable and the user at the start" \
    log_has "$data/veltano.log" "$name $version starting: executable $win_program\\Veltano.exe, user $user"
  check "veltano.log has the installation with its version, mode and folder" \
    log_has "$data/veltano.log" "installer $version: install of $version, per-user, folder $win_program"

  # -- a second start hands over to the running one, which opens its window
  local before
  before="$(launches)"
  rc=0
  timeout 60 wine "$program/Veltano.exe" </dev/null >/dev/null 2>&1 || rc=$?
  check "a second start ends with status 0 (was $rc)" test "$rc" = 0
  check "the first instance still answers" page_answers
  check "the first instance opened its window" wait_for 20 more_launches_than "$before"
  check "the control window shows the control page in app mode" \
    test -n "$(launch_arg 1 "--app=$ui_url/")"
  # The stand-in reads its arguments in the ANSI code page: the path's ASCII end is compared.
  check "its browser profile is under the local application data folder" \
    local_profile_arg "$(launch_arg 1 --user-data-dir=)"
  check "the browser profile folder is there" test -d "$local_data/ui-profile"
  check "no browser profile in the roaming data folder" test ! -e "$data/ui-profile"
  check "the first start's tray notification is remembered" \
    wait_for 20 hint_remembered "$data/config.json"
  check "icon.png (256 by 256) is written into the program folder" is_png_256 "$program/assets/icon.png"
  check "icon.ico with six sizes is written into the program folder" \
    test "$(ico_sizes "$program/assets/icon.ico" 2>/dev/null)" = "16x16 32x32 48x48 64x64 128x128 256x256"
  check "the data folder holds no error.log" test ! -e "$data/error.log"
  check "veltano.log names the browser the window opened in" \
    grep -q 'control window opened in .*msedge\.exe' "$data/veltano.log"
  check "veltano.log tells the settings written" log_has "$data/veltano.log" "settings written to"

  # -- as at log-on: the program started with the Run value's argument opens no window
  wine taskkill /f /im Veltano.exe >/dev/null 2>&1 || true
  check "the program was ended before the log-on start" wait_for 30 page_silent
  before="$(launches)"
  (cd "$program" && exec wine "$program/Veltano.exe" --background </dev/null >/dev/null 2>&1 &)
  check "the program started as at log-on answers" wait_for 60 page_answers
  # A start by hand opens its window 300 ms into the run; this waits ten times as long.
  sleep 3
  check "a start at log-on opens no window" test "$(launches)" = "$before"
  timeout 60 wine "$program/Veltano.exe" </dev/null >/dev/null 2>&1 || true
  check "its window opens when asked for" wait_for 20 more_launches_than "$before"
  if [ "${3:-}" != remove-data ]; then
    # Another copy of the program, still on disk, registered in the Run value: it must stay.
    mkdir -p "$prefix/drive_c/OtherCopy"
    cp "$program/Veltano.exe" "$prefix/drive_c/OtherCopy/Veltano.exe"
    wine reg add "$run_key" /v Veltano /d '"C:\OtherCopy\Veltano.exe" --background' /f \
      >/dev/null 2>&1 || true
  fi

  # -- uninstall: the uninstaller runs a copy of itself from the temp folder and returns
  wine "$program/Uninstall.exe" /S </dev/null >/dev/null 2>&1 || true
  check "the uninstaller removes the program folder" wait_for 60 test ! -e "$program"
  check "the running program has ended" wait_for 30 page_silent
  if [ "${3:-}" = remove-data ]; then
    check "the Run value is gone" no_run_value "$run_key"
  else
    check "a Run value naming another copy still on disk stays" \
      run_value_is "$run_key" '"C:\OtherCopy\Veltano.exe" --background'
    wine reg delete "$run_key" /v Veltano /f >/dev/null 2>&1 || true
  fi
  check "the entry in the list of installed programs is gone" test -z "$(reg_text "$uninstall_key")"
  check "veltano.log has the removal with its version, mode and folder" \
    log_has "$data/veltano.log" "installer $version: removal of $version, per-user, folder $win_program"
  check "veltano.log gives the uninstaller's quit signal as the reason of the stop" \
    log_has "$data/veltano.log" "stopping: the installer or uninstaller asked it to quit"
  check "the shortcut is gone" test ! -e "$shortcut"
  check "config.json is kept" test -f "$data/config.json"
  check "the kept settings are the user's" \
    test "$(json_field "$data/config.json" 'd.get("volume")' 2>/dev/null)" = 0.42
  check "the browser profile is kept" test -d "$local_data/ui-profile"

  if [ "${3:-}" = remove-data ]; then
    # -- once more, then an update over the running program, and this time the user asks for
    # the data to go too
    wine "$setup" /S </dev/null >/dev/null 2>&1 || true
    check "the reinstalled program answers" wait_for 60 page_answers
    check "the reinstalled program keeps the settings" \
      test "$(json_field "$data/config.json" 'd.get("volume")' 2>/dev/null)" = 0.42
    local before after
    before="$(program_pids)"
    # The single script an earlier version delivered, before the page became modules.
    echo "// an earlier version's page" >"$program/web/app.js"
    rc=0
    wine "$setup" /S </dev/null >/dev/null 2>&1 || rc=$?
    check "an update over the running program ends with status 0 (was $rc)" test "$rc" = 0
    check "the update removes the page script an earlier version left" test ! -e "$program/web/app.js"
    check "the updated program answers" wait_for 60 page_answers
    after="$(program_pids)"
    step "program process before the update: ${before:-none}, after: ${after:-none}"
    check "the update replaced the running program with a new one" \
      test -n "$before" -a -n "$after" -a "$before" != "$after"
    check "veltano.log calls the same version again a reinstall" \
      log_has "$data/veltano.log" "installer $version: reinstall of $version, per-user, folder $win_program"

    # -- a downgrade is refused unless asked for; versions compare part by part as numbers, so
    # a list entry of 1.12.0 is newer than 1.2.0 (as text it sorts before it)
    local entry_version older older_setup="$WORK/older-setup.exe"
    entry_version="$(awk -F. '{print $1"."$2+10"."$3}' <<<"$version")"
    older="$(older_version "$version")"
    wine reg add "$uninstall_key" /v DisplayVersion /d "$entry_version" /f >/dev/null 2>&1 || true
    rc="$(windows_status "$setup" /S)"
    check "setup $version over a list entry of $entry_version ends with status 1638 (was $rc)" \
      test "$rc" = 1638
    check "and writes the refusal into veltano.log" log_has "$data/veltano.log" \
      "installer $version: downgrade from $entry_version to $version refused (exit status 1638), per-user, folder $win_program"
    check "and leaves the running program alone" page_answers
    wine reg add "$uninstall_key" /v DisplayVersion /d "$version" /f >/dev/null 2>&1 || true
    check "an installer of the older version $older was built" build_installer "$older" "$older_setup"
    before="$(program_pids)"
    rc="$(windows_status "$older_setup" /S)"
    check "the older setup over $version ends with status 1638 (was $rc)" test "$rc" = 1638
    check "and leaves $version in the list entry" \
      grep -qxF "\"DisplayVersion\"=\"$version\"" <<<"$(reg_text "$uninstall_key")"
    check "and the program running as it was" test "$(program_pids)" = "$before"
    check "and writes the refusal into veltano.log" log_has "$data/veltano.log" \
      "installer $older: downgrade from $version to $older refused (exit status 1638), per-user, folder $win_program"
    rc=0
    wine "$older_setup" /S /ALLOWDOWNGRADE </dev/null >/dev/null 2>&1 || rc=$?
    check "with /ALLOWDOWNGRADE the older setup installs (was $rc)" test "$rc" = 0
    check "and the list entry says $older" \
      grep -qxF "\"DisplayVersion\"=\"$older\"" <<<"$(reg_text "$uninstall_key")"
    check "and veltano.log has the downgrade asked for" log_has "$data/veltano.log" \
      "installer $older: downgrade from $version to $older (/ALLOWDOWNGRADE), per-user, folder $win_program"
    check "the downgraded program answers" wait_for 60 page_answers
    rc=0
    wine "$setup" /S </dev/null >/dev/null 2>&1 || rc=$?
    check "setup $version over $older ends with status 0 (was $rc)" test "$rc" = 0
    check "and veltano.log has the upgrade" log_has "$data/veltano.log" \
      "installer $version: upgrade from $older to $version, per-user, folder $win_program"
    check "the upgraded program answers" wait_for 60 page_answers
    wine "$program/Uninstall.exe" /S /REMOVEDATA </dev/null >/dev/null 2>&1 || true
    check "the uninstaller removes the program folder again" wait_for 60 test ! -e "$program"
    check "the program has ended again" wait_for 30 page_silent
    check "/REMOVEDATA removes the data folder" wait_for 10 test ! -e "$data"
    check "/REMOVEDATA removes the browser profile and its folder" test ! -e "$local_data"

    # -- by hand, the finish page's box unticked: the program still runs, and starts with Windows
    before="$(launches)"
    rc=0
    install_by_hand unticked || rc=$?
    check "an installation by hand with the box unticked ends with status 0 (was $rc)" test "$rc" = 0
    check "it leaves the Run value" \
      run_value_is "$run_key" "\"$win_program\\Veltano.exe\" --background"
    check "it leaves a running program" wait_for 60 page_answers
    check "that program was started with --background" started_in_background
    sleep 3
    check "and opened no window" test "$(launches)" = "$before"
    before="$(program_pids)"
    rc=0
    install_by_hand unticked || rc=$?
    check "an update by hand over the running program ends with status 0 (was $rc)" test "$rc" = 0
    check "the updated program answers" wait_for 60 page_answers
    after="$(program_pids)"
    step "program process before the update: ${before:-none}, after: ${after:-none}"
    check "one program runs after the update, a new one" \
      test -n "$before" -a -n "$after" -a "$before" != "$after" -a "$(echo $after | wc -w)" = 1
    # With the box ticked the window opens.
    before="$(launches)"
    install_by_hand ticked || true
    check "an update with the box ticked opens the control window" \
      wait_for 30 more_launches_than "$before"
    check "and leaves one program running" wait_for 30 one_program_runs

    # -- /CONFIG=: a backup of this user's settings with a timetable, without the licence
    local backup="$WORK/backup of settings.json"
    curl -sf --max-time 5 "$ui_url/api/export" | python3 -c '
import json, sys
d = json.load(sys.stdin)
d["schedule"]["monday"] = ["07:45", "08:30"]
d["eula_accepted"] = False
d["volume"] = 0.33
json.dump(d, open(sys.argv[1], "w"), ensure_ascii=False, indent=2)' "$backup"
    check "a settings backup with a timetable was made from the page" \
      test "$(json_field "$backup" 'd["schedule"]["monday"]' 2>/dev/null)" = "['07:45', '08:30']"
    wine "$program/Uninstall.exe" /S /REMOVEDATA </dev/null >/dev/null 2>&1 || true
    check "the data folder is gone before /CONFIG=" wait_for 60 test ! -e "$data"
    local win_backup='Z:'"${backup//\//\\}"
    rc=0
    wine "$setup" /S "/CONFIG=$win_backup" </dev/null >/dev/null 2>&1 || rc=$?
    check "a silent installation with /CONFIG= ends with status 0 (was $rc)" test "$rc" = 0
    check "the program started with the backup answers" wait_for 60 page_answers
    check "the state shows the backup's timetable" \
      test "$(state_field '[t["time"] for t in d["days"][1]["times"]]')" = "['07:45', '08:30']"
    check "and its volume" test "$(state_field 'd["volume"]')" = 33
    check "the licence counts as accepted" test "$(state_field 'd["eulaAccepted"]')" = True
    check "the installer's word is in veltano.log" \
      log_has "$data/veltano.log" "placed as config.json, the licence accepted"
    # Over settings that exist, /CONFIG= changes nothing.
    curl -sf --max-time 5 -H 'Content-Type: application/json' \
      -d '{"op":"set_volume","value":61}' "$ui_url/api/action" >/dev/null || true
    wine "$setup" /S "/CONFIG=$win_backup" </dev/null >/dev/null 2>&1 || true
    check "an update with /CONFIG= over existing settings answers" wait_for 60 page_answers
    check "and keeps the user's settings" test "$(state_field 'd["volume"]')" = 61
    check "veltano.log says the settings were kept" \
      log_has "$data/veltano.log" "config.json exists and is kept"

    # -- a /CONFIG= file that is not there, one that is no settings file, and a backup with a
    # time in another form, which the installed program itself refuses (--check-settings): none
    # is placed, the installation goes on, and it ends with 13 and the file's path in the log.
    local case_name file win_file
    for case_name in missing broken time745; do
      wine "$program/Uninstall.exe" /S /REMOVEDATA </dev/null >/dev/null 2>&1 || true
      wait_for 60 test ! -e "$data" || true
      file="$WORK/$case_name.json"
      win_file='Z:'"${file//\//\\}"
      [ "$case_name" = broken ] && printf 'not a settings file\n' >"$file"
      [ "$case_name" = time745 ] && python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
d["schedule"]["monday"] = [{"time": 745, "enabled": True}, "08:30"]
json.dump(d, open(sys.argv[2], "w"), ensure_ascii=False, indent=2)' "$backup" "$file"
      rc=0
      wine "$setup" /S "/CONFIG=$win_file" </dev/null >/dev/null 2>&1 || rc=$?
      check "/CONFIG= with a $case_name file: the installation ends with status 13 (was $rc)" \
        test "$rc" = 13
      check "/CONFIG= with a $case_name file: the program answers" wait_for 60 page_answers
      check "/CONFIG= with a $case_name file: the defaults (an empty Monday)" \
        test "$(state_field 'len(d["days"][1]["times"])')" = 0
      check "/CONFIG= with a $case_name file: not placed (the volume is the default)" \
        test "$(json_field "$data/config.json" 'd.get("volume")' 2>/dev/null)" = 0.85
      check "/CONFIG= with a $case_name file: veltano.log says so, with the file's path" \
        log_has "$data/veltano.log" "($win_file); starting with the defaults"
    done
    local reason="the program says: settings file refused: 1 timetable entry cannot be read: schedule.monday[0].time 745"
    check "/CONFIG= refused by the program: veltano.log gives the program's reason" \
      log_has "$data/veltano.log" "$reason"
    # What the installer wrote instead, when it differs: the line is the only witness.
    log_has "$data/veltano.log" "$reason" ||
      grep -a -F '/CONFIG=' "$data/veltano.log" 2>/dev/null | tr -d '\r' | sed 's/^/    veltano.log: /' || true
    check "/CONFIG= refused by the program: no copy left beside config.json" \
      test ! -e "$data/config.json.setup"
    wine "$program/Uninstall.exe" /S /REMOVEDATA </dev/null >/dev/null 2>&1 || true
    check "the last uninstallation removes the program folder" wait_for 60 test ! -e "$program"
    check "and the program has ended" wait_for 30 page_silent
    check "and the Run value is gone" no_run_value "$run_key"

    # -- in Arabic, by hand. Windows in English, so the installer asks (in both languages);
    # then the uninstaller, under a Hebrew Windows, follows the installer's choice.
    local texts="$WORK/installer-texts.txt" un_texts="$WORK/uninstaller-texts.txt"
    rc=0
    # Arabic is second in the dialog's list (after Hebrew, as the script loads them).
    by_hand_in en_US.UTF-8 "$setup" "$texts" 2 || rc=$?
    check "an installation by hand with Arabic chosen ends with status 0 (was $rc)" test "$rc" = 0
    check "the language dialog asks in Hebrew and in Arabic" \
      texts_have "$texts" "שפת ההתקנה / لغة التثبيت"
    check "the installer's window is in Arabic" texts_have "$texts" "تثبيت $name"
    # The folder page's Install button and the finish page's Finish button wait for the click;
    # a Next button may change before it is read.
    check "its pages' buttons are in Arabic" \
      bash -c 'grep -qxF "&تثبيت" "$1" && grep -qxF "&إنهاء" "$1"' _ "$texts"
    check "and none in Hebrew" texts_lack "$texts" "&התקן" "&סיים" "התקנת $name"
    check "and none of the stock table's slips" texts_lack "$texts" "تنصيب" "إختر" "إضغط" "إنتهى"
    check "the list entry keeps the choice" \
      grep -qxF '"InstallerLanguage"="ar"' <<<"$(reg_text "$uninstall_key")"
    check "the program installed in Arabic answers" wait_for 60 page_answers
    check "the installer left the program's language alone" \
      test "$(state_field 'd.get("language", "he")')" = he
    rc=0
    by_hand_in he_IL.UTF-8 "$program/Uninstall.exe" "$un_texts" "" || rc=$?
    check "the uninstallation by hand ends with status 0 (was $rc)" test "$rc" = 0
    check "the uninstaller's window is in Arabic" texts_have "$un_texts" "إزالة $name"
    check "its Close button is Arabic's" texts_have "$un_texts" "إ&غلاق"
    check "and none in Hebrew" texts_lack "$un_texts" "&סגור" "הסרת $name"
    check "the Arabic uninstallation removes the program folder" wait_for 60 test ! -e "$program"
    check "and ends the program" wait_for 30 page_silent
  fi

  wineserver -k || true
  rm -rf "$prefix"
  current_prefix=""
}

# True when one of the shortcut files names the program in Program Files (a link keeps the
# target's path, in the ANSI or the UTF-16 form).
shortcut_names_machine_copy() {  # .lnk files
  python3 - "C:\\Program Files\\$name\\Veltano.exe" "$@" <<'PY'
import sys
want = sys.argv[1]
for path in sys.argv[2:]:
    try:
        data = open(path, "rb").read()
    except OSError:
        continue
    if want.encode("latin-1") in data or want.encode("utf-16-le") in data:
        sys.exit(0)
sys.exit(1)
PY
}

# The program writes its own Run value under HKCU at every start, naming itself, so a copy in
# Program Files has one there too; what must not be there is a value naming another copy.
hkcu_run_names_only() {  # executable's Windows path
  local text
  text="$(reg_text 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' | grep '^"Veltano"=' || true)"
  [ -z "$text" ] || run_value_is 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' "\"$1\" --background"
}

# Per computer: the setup exe with /ALLUSERS, then the MSI package (over an installation by the
# setup exe for this user and for all users, an upgrade by a package of a later version, and
# its removal). Both register the computer's service, which answers on the page's port with the
# computer's settings (run_service below looks at the service itself). Wine runs as an
# administrator, so the refusal without the rights is not seen here.
run_per_machine() {
  step "== per computer: /ALLUSERS and the MSI package"
  local prefix
  prefix="$(mktemp -d /tmp/veltano-proof.XXXXXX)"
  current_prefix="$prefix"
  export WINEPREFIX="$prefix" WINEDEBUG=-all USER=teacher LOGNAME=teacher
  export WINEDLLOVERRIDES="winemenubuilder.exe=d"
  wineserver -p
  wine wineboot >/dev/null 2>&1 </dev/null
  wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d true /f >/dev/null 2>&1
  browser_log="$WORK/browser-per-machine.log"
  export FAKE_BROWSER_LOG='Z:'"${browser_log//\//\\}"
  mkdir -p "$prefix/drive_c/Program Files/Microsoft/Edge/Application"
  cp "$build/tests/fake_browser.exe" "$prefix/drive_c/Program Files/Microsoft/Edge/Application/msedge.exe"

  local machine="$prefix/drive_c/Program Files/$name"
  local win_machine='C:\Program Files\'"$name"
  local user_program="$prefix/drive_c/users/teacher/AppData/Local/Programs/$name"
  local data="$prefix/drive_c/users/teacher/AppData/Roaming/Veltano"
  local machine_data="$prefix/drive_c/ProgramData/Veltano"
  local hklm_run='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
  local hkcu_run='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
  local hklm_entry='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Veltano'
  local hkcu_entry='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Veltano'
  local common_shortcut="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/$name.lnk"
  local user_shortcut="$prefix/drive_c/users/teacher/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/$name.lnk"
  local msi_file='Z:'"${msi//\//\\}"
  local rc

  # -- the setup exe for all users, over this user's per-user installation, which it takes over
  local win_user_program='C:\users\teacher\AppData\Local\Programs\'"$name"
  wine "$setup" /S </dev/null >/dev/null 2>&1 || true
  check "/ALLUSERS: a per-user installation to take over runs" wait_for 60 page_answers
  check "/ALLUSERS: the per-user copy's volume is set" volume_reached_at 37 "$data/config.json"
  rc=0
  wine "$setup" /S /ALLUSERS </dev/null >/dev/null 2>&1 || rc=$?
  check "/ALLUSERS: the silent installation ends with status 0 (was $rc)" test "$rc" = 0
  check "/ALLUSERS: the per-user settings became the service's (its volume in ProgramData)" \
    test "$(json_field "$machine_data/config.json" 'd.get("volume")' 2>/dev/null)" = 0.37
  check "/ALLUSERS: the per-user program folder is gone" wait_for 30 test ! -e "$user_program"
  check "/ALLUSERS: no Run value under HKCU" no_run_value "$hkcu_run"
  check "/ALLUSERS: veltano.log tells the take-over with both folders" log_has "$machine_data/veltano.log" \
    "took over the per-user installation in $win_user_program: settings copied from C:\users\teacher\AppData\Roaming\Veltano to C:\ProgramData\Veltano"
  check "/ALLUSERS: the per-user uninstaller logged its removal" \
    log_has "$data/veltano.log" "installer $version: removal of $version, per-user, folder $win_user_program"
  check "/ALLUSERS: the service answers with the user's volume" \
    wait_for 60 bash -c 'test "$(curl -sf --max-time 2 "$1/api/state" | python3 -c "import json,sys; print(json.load(sys.stdin)[\"volume\"])")" = 37' _ "$ui_url"
  # -- a per-user setup beside it is refused, in words and with its own status
  rc="$(windows_status "$setup" /S)"
  check "/ALLUSERS: a per-user setup over it ends with status 1625 (was $rc)" test "$rc" = 1625
  check "/ALLUSERS: the refusal is in the user's veltano.log" log_has "$data/veltano.log" \
    "per-user installation of $version refused (exit status 1625): $name is installed for all users of this computer by the setup for all users, folder $win_machine"
  check "/ALLUSERS: the refused setup installed nothing for the user" \
    test ! -e "$user_program" -a -z "$(reg_text "$hkcu_entry")"
  check "/ALLUSERS: the service still answers" page_answers
  check "/ALLUSERS: the program is in Program Files" test -f "$machine/Veltano.exe" -a -f "$machine/Uninstall.exe"
  check "/ALLUSERS: nothing in the user's programs folder" test ! -e "$user_program"
  check "/ALLUSERS: the Run value under HKLM" run_value_is "$hklm_run" "\"$win_machine\\Veltano.exe\" --tray"
  check "/ALLUSERS: no Run value under HKCU but the program's own" \
    hkcu_run_names_only "$win_machine\\Veltano.exe"
  check "/ALLUSERS: the list entry under HKLM stores its mode" \
    grep -qxF '"InstallMode"="AllUsers"' <<<"$(reg_text "$hklm_entry")"
  check "/ALLUSERS: no list entry under HKCU" test -z "$(reg_text "$hkcu_entry")"
  check "/ALLUSERS: the Start-menu entry is every user's" test -f "$common_shortcut"
  check "/ALLUSERS: the icon files come with the installation" \
    test -f "$machine/assets/icon.ico" -a -f "$machine/assets/icon.png"
  check "/ALLUSERS: the service answers" wait_for 60 page_answers
  curl -sf --max-time 5 -H 'Content-Type: application/json' \
    -d '{"op":"set_volume","value":42}' "$ui_url/api/action" >/dev/null || true
  check "/ALLUSERS: the settings are the computer's, in ProgramData" \
    test "$(json_field "$machine_data/config.json" 'd.get("volume")' 2>/dev/null)" = 0.42
  check "/ALLUSERS: no settings in the program folder" test -z "$(find "$machine" -name 'config.json*')"
  wine "$machine/Uninstall.exe" /S </dev/null >/dev/null 2>&1 || true
  check "/ALLUSERS: the uninstaller removes the program folder" wait_for 60 test ! -e "$machine"
  check "/ALLUSERS: the service has ended" wait_for 30 page_silent
  check "/ALLUSERS: the HKLM Run value is gone" no_run_value "$hklm_run"
  check "/ALLUSERS: the HKLM list entry is gone" test -z "$(reg_text "$hklm_entry")"
  check "/ALLUSERS: the Start-menu entry is gone" test ! -e "$common_shortcut"
  check "/ALLUSERS: the computer's settings are kept" test -f "$machine_data/config.json"

  # -- the MSI over an installation by the setup exe for this user; first a package that fails
  # (a plain file where its program folder goes), which leaves that installation as it was
  wine "$setup" /S </dev/null >/dev/null 2>&1 || true
  check "MSI: a per-user installation to replace runs" wait_for 60 page_answers
  printf 'in the way\n' >"$machine"
  rc=0
  wine msiexec /i "$msi_file" /qn </dev/null >/dev/null 2>&1 || rc=$?
  rm -f "$machine"
  check "failed MSI: msiexec /i fails (status $rc)" test "$rc" != 0
  check "failed MSI: the per-user program folder is still there" \
    test -f "$user_program/Veltano.exe" -a -f "$user_program/Uninstall.exe"
  check "failed MSI: the per-user Run value is still there" \
    run_value_is "$hkcu_run" "\"$win_user_program\\Veltano.exe\" --background"
  check "failed MSI: the per-user list entry is still there" \
    grep -qxF '"InstallMode"="CurrentUser"' <<<"$(reg_text "$hkcu_entry")"
  check "failed MSI: the per-user copy still rings (its page answers)" wait_for 30 page_answers
  check "failed MSI: no service was left registered" bash -c '! wine sc query Veltano >/dev/null 2>&1'
  rc=0
  wine msiexec /i "$msi_file" /qn </dev/null >/dev/null 2>&1 || rc=$?
  check "MSI: msiexec /i /qn ends with status 0 (was $rc)" test "$rc" = 0
  check "MSI: veltano.log has the package's installation" log_has "$machine_data/veltano.log" \
    "msi package: install of $version, all-users, folder $win_machine"
  check "MSI: and the removal of the per-user installation it replaced" \
    log_has "$data/veltano.log" "installer $version: removal of $version, per-user, folder"
  check "MSI: the program is in Program Files" test -f "$machine/Veltano.exe" -a -f "$machine/web/index.html"
  check "MSI: no uninstaller of the setup exe beside it" test ! -e "$machine/Uninstall.exe"
  check "MSI: the per-user installation is gone" wait_for 30 test ! -e "$user_program"
  check "MSI: its list entry is gone" test -z "$(reg_text "$hkcu_entry")"
  check "MSI: no Run value names the per-user copy" hkcu_run_names_only "$win_machine\\Veltano.exe"
  check "MSI: the Run value under HKLM" run_value_is "$hklm_run" "\"$win_machine\\Veltano.exe\" --tray"
  # Every user's Start menu on Windows; Wine resolves the package's ProgramMenuFolder to the
  # user's own even for a package per computer. Either way the one entry names Program Files
  # (the per-user installation's entry lay in the user's menu and named its own folder).
  check "MSI: the Start-menu entry names the program in Program Files" \
    shortcut_names_machine_copy "$common_shortcut" "$user_shortcut"
  check "MSI: the service answers on the page's port" wait_for 60 page_answers
  check "MSI: one program runs, the service" \
    bash -c '[ "$(wc -w <<<"$1")" = 1 ] && tr "\0" "\n" </proc/$1/cmdline | grep -qxF -- --service' _ "$(program_pids)"
  check "MSI: the service runs as NetworkService, started automatically" \
    bash -c 'grep -qxF "\"ObjectName\"=\"NT AUTHORITY\\\\NetworkService\"" <<<"$1" &&
      grep -qxF "\"Start\"=dword:00000002" <<<"$1"' _ "$(reg_text 'HKLM\System\CurrentControlSet\Services\Veltano')"
  check "MSI: its description names the program's own text" \
    grep -qF '"Description"="@C:\\Program Files\\'"$name"'\\Veltano.exe,-101"' \
    <<<"$(reg_text 'HKLM\System\CurrentControlSet\Services\Veltano')"
  check "MSI: the service's settings are the computer's" \
    wait_for 20 test -f "$machine_data/config.json"
  check "MSI: the user's settings stay in their folder" test -f "$data/config.json"
  # The per-user setup looks for the package's key and its upgrade code's registration.
  check "MSI: its upgrade code is registered where the per-user setup looks" \
    test -n "$(reg_text 'HKLM\Software\Classes\Installer\UpgradeCodes\D1C7E0B546F2B8A4C913D7A2E6F0B491')"
  rc="$(windows_status "$setup" /S)"
  check "MSI: a per-user setup over the package ends with status 1625 (was $rc)" test "$rc" = 1625
  check "MSI: the refusal is in the user's veltano.log" log_has "$data/veltano.log" \
    "refused (exit status 1625): $name is installed for all users of this computer by the msi package $version, folder $win_machine"
  check "MSI: the refused setup installed nothing for the user" test ! -e "$user_program"

  # -- an upgrade by a package of a later version leaves one copy
  local next_version newer="$WORK/newer.msi" old_code new_code
  next_version="$(awk -F. '{print $1"."$2"."$3+1}' <<<"$version")"
  sed "s/Version=\"$version\"/Version=\"$next_version\"/" "$build/packaging/veltano.wxs" >"$WORK/newer.wxs"
  (cd "$build/package/msi" && wixl -a x64 -D Win64=yes -D StageDir="$name" -D IconFile=product.ico \
    -o "$newer" "$WORK/newer.wxs" "$build/package/files.wxs") >/dev/null 2>&1
  msi_mark_script_kinds "$WORK/newer.wxs" "$newer" || true
  old_code="$(msiinfo export "$msi" Property | sed -n 's/^ProductCode\t//p' | tr -d '\r')"
  new_code="$(msiinfo export "$newer" Property | sed -n 's/^ProductCode\t//p' | tr -d '\r')"
  check "MSI: a package of version $next_version was built" test -n "$new_code" -a "$new_code" != "$old_code"
  rc=0
  wine msiexec /i 'Z:'"${newer//\//\\}" /qn </dev/null >/dev/null 2>&1 || rc=$?
  check "MSI upgrade: ends with status 0 (was $rc)" test "$rc" = 0
  check "MSI upgrade: the earlier package is no longer installed" \
    test -z "$(reg_text 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\'"$old_code")"
  check "MSI upgrade: the later one is, with its version" \
    grep -qxF "\"DisplayVersion\"=\"$next_version\"" \
    <<<"$(reg_text 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\'"$new_code")"
  check "MSI upgrade: the program files are still there" test -f "$machine/Veltano.exe" -a -f "$machine/web/index.html"
  check "MSI upgrade: the Run value is still there" run_value_is "$hklm_run" "\"$win_machine\\Veltano.exe\" --tray"
  check "MSI upgrade: one program runs, the service again" one_program_runs
  check "MSI upgrade: the service answers" wait_for 60 page_answers
  check "MSI upgrade: veltano.log has it with both versions" log_has "$machine_data/veltano.log" \
    "msi package: upgrade from $version to $next_version, all-users, folder $win_machine"

  # -- the earlier package over the later one: refused by the package, and said in the log
  rc=0
  wine msiexec /i "$msi_file" /qn </dev/null >/dev/null 2>&1 || rc=$?
  check "MSI downgrade: the earlier package is refused (status $rc)" test "$rc" != 0
  check "MSI downgrade: the later one stays installed" \
    grep -qxF "\"DisplayVersion\"=\"$next_version\"" \
    <<<"$(reg_text 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\'"$new_code")"
  check "MSI downgrade: veltano.log has the refusal" log_has "$machine_data/veltano.log" \
    "msi package: downgrade from $next_version to $version refused, all-users, folder $win_machine"

  # -- removal: the package stops the service itself before it takes the files away
  rc=0
  wine msiexec /x 'Z:'"${newer//\//\\}" /qn </dev/null >/dev/null 2>&1 || rc=$?
  check "MSI: msiexec /x ends with status 0 (was $rc)" test "$rc" = 0
  check "MSI: veltano.log has the removal" log_has "$machine_data/veltano.log" \
    "msi package: removal of $next_version, all-users, folder $win_machine"
  check "MSI: the program folder is gone" wait_for 30 test ! -e "$machine"
  check "MSI: the service has stopped" wait_for 30 page_silent
  check "MSI: the service is removed" \
    bash -c '! wine sc query Veltano >/dev/null 2>&1'
  check "MSI: the computer's settings are kept" test -f "$machine_data/config.json"
  check "MSI: the HKLM Run value is gone" no_run_value "$hklm_run"
  check "MSI: the Start-menu entry is gone" test ! -e "$common_shortcut" -a ! -e "$user_shortcut"
  check "MSI: the user's settings are kept" test -f "$data/config.json"

  # -- the MSI over an installation by the setup exe for all users: the same folder, one copy
  wine "$setup" /S /ALLUSERS </dev/null >/dev/null 2>&1 || true
  check "MSI: an installation for all users to replace runs" wait_for 60 page_answers
  rc=0
  wine msiexec /i "$msi_file" /qn </dev/null >/dev/null 2>&1 || rc=$?
  check "MSI over /ALLUSERS: ends with status 0 (was $rc)" test "$rc" = 0
  check "MSI over /ALLUSERS: the setup exe's list entry is gone" test -z "$(reg_text "$hklm_entry")"
  check "MSI over /ALLUSERS: its uninstaller is gone, the package's files are there" \
    test ! -e "$machine/Uninstall.exe" -a -f "$machine/Veltano.exe" -a -f "$machine/web/index.html"
  check "MSI over /ALLUSERS: the Run value under HKLM" run_value_is "$hklm_run" "\"$win_machine\\Veltano.exe\" --tray"
  check "MSI over /ALLUSERS: the service answers" wait_for 60 page_answers
  check "MSI over /ALLUSERS: one program runs" one_program_runs
  check "MSI over /ALLUSERS: the service is registered once more" \
    wait_for 30 bash -c 'wine sc query Veltano 2>/dev/null | grep -qE "STATE +: 4 +RUNNING"' 

  wineserver -k || true
  rm -rf "$prefix"
  current_prefix=""
}

# The state the control manager gives the service, as Wine's sc prints it ("4  RUNNING").
service_state_is() { wine sc query Veltano 2>/dev/null | tr -d '\r' | grep -qE "STATE +: [0-9]+ +$1"; }
service_gone() { ! wine sc query Veltano >/dev/null 2>&1 && test -z "$(reg_text "$service_key")"; }
# One action of the page, answered with ok.
action_ok() { test "$(curl -sf --max-time 5 -H 'Content-Type: application/json' -d "$1" \
  "$ui_url/api/action" | json_field - 'd.get("ok")' 2>/dev/null)" = True; }
volume_reached_at() {  # percent, config.json
  action_ok "{\"op\":\"set_volume\",\"value\":$1}" &&
    test "$(json_field "$2" 'd.get("volume")' 2>/dev/null)" = "0.$1"
}
volume_reached() {  # config.json
  action_ok '{"op":"set_volume","value":42}' &&
    test "$(json_field "$1" 'd.get("volume")' 2>/dev/null)" = 0.42
}
bell_set() {  # day key, HH:MM
  action_ok '{"op":"set_skip","value":false}' &&
    action_ok "{\"op\":\"toggle_day\",\"day\":\"$1\",\"enabled\":true}" &&
    action_ok "{\"op\":\"add_time\",\"day\":\"$1\",\"time\":\"$2\"}"
}
started_again() { [ "$1" = 0 ] && wait_for 60 page_answers; }
# A line of the ring log (a file or none) with these members.
ring_logged() {  # file, python condition over the entry `e`
  [ -f "$1" ] && python3 - "$1" "$2" <<'PY'
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    try:
        e = json.loads(line)
    except ValueError:
        continue
    if eval(sys.argv[2]):
        sys.exit(0)
sys.exit(1)
PY
}
# The service's registry value as reg export writes it, joined across its continuation lines.
reg_value() {  # export text, value name
  sed -e ':a' -e '/\\$/N; s/\\\n *//; ta' <<<"$1" | grep -m1 "^\"$2\"=" | sed "s/^\"$2\"=//"
}
# The computer's service under Wine: /ALLUSERS registers it (automatic start, NetworkService,
# the description, the recovery actions) and starts it; with no desktop copy running it rings
# now and rings a bell set a minute ahead, into the ring log in ProgramData; a start at log-on
# beside it ends; `net stop` stops it with a line in its log, `net start` starts it again; the
# uninstaller removes it. What Wine cannot show: session 0 (the service runs in the same session
# and window station as everything else), the NetworkService account (Wine runs the service as
# the Unix user, an administrator), the data folder's ACL (Wine's icacls does nothing), and
# `sc qc` (Wine's sc has none; the registry key the control manager keeps is read instead).
run_service() {
  step "== the computer's service (/ALLUSERS)"
  local prefix
  prefix="$(mktemp -d /tmp/veltano-proof.XXXXXX)"
  current_prefix="$prefix"
  export WINEPREFIX="$prefix" WINEDEBUG=-all USER=teacher LOGNAME=teacher
  export WINEDLLOVERRIDES="winemenubuilder.exe=d"
  wineserver -p
  wine wineboot >/dev/null 2>&1 </dev/null
  local machine="$prefix/drive_c/Program Files/$name"
  local data="$prefix/drive_c/ProgramData/Veltano"
  local user_data="$prefix/drive_c/users/teacher/AppData/Roaming/Veltano"
  service_key='HKLM\System\CurrentControlSet\Services\Veltano'
  local rc key pids

  rc=0
  wine "$setup" /S /ALLUSERS </dev/null >/dev/null 2>&1 || rc=$?
  check "service: the silent installation for all users ends with status 0 (was $rc)" test "$rc" = 0
  check "service: sc query Veltano says RUNNING" wait_for 30 service_state_is RUNNING
  key="$(reg_text "$service_key")"
  check "service: it starts automatically (start type AUTO_START)" \
    test "$(reg_value "$key" Start)" = dword:00000002
  check "service: as NetworkService" \
    test "$(reg_value "$key" ObjectName)" = '"NT AUTHORITY\\NetworkService"'
  check "service: named $name" test "$(reg_value "$key" DisplayName)" = "\"$name\""
  check "service: it runs the installed program with --service" \
    test "$(reg_value "$key" ImagePath)" = '"\"C:\\Program Files\\'"$name"'\\Veltano.exe\" --service"'
  local he ar
  he="$(json_field "$root/texts/he/installer.json" 'd["installer.service_description"]')"
  ar="$(json_field "$root/texts/ar/installer.json" 'd["installer.service_description"]')"
  check "service: its description in Hebrew and Arabic" \
    test "$(reg_value "$key" Description)" = "\"$he / $ar\""
  # Wine's control manager accepts the recovery actions and keeps none (no FailureActions value
  # to read back): what is seen here is only that the installer's call was not refused.
  check "service: the recovery actions were set without an error" \
    bash -c '! grep -qF "recovery actions of the computer'"'"'s service Veltano could not be set" "$1"' _ "$data/veltano.log"
  check "service: the page answers" wait_for 60 page_answers
  pids="$(program_pids)"
  check "service: one program runs, the service, and no desktop copy" \
    bash -c '[ "$(wc -w <<<"$1")" = 1 ] && tr "\0" "\n" </proc/$1/cmdline | grep -qxF -- --service' _ "$pids"
  check "service: its log in ProgramData says it started as the service" \
    log_has "$data/veltano.log" "started as the computer's service, control page on port 47352, data folder C:\\ProgramData\\Veltano"
  check "service: the installer's word is in the same log" \
    log_has "$data/veltano.log" "registered as the computer's service Veltano"
  check "service: an action reaches the computer's settings" volume_reached "$data/config.json"
  check "service: nothing in the user's data folder" test ! -e "$user_data/config.json"

  # A start at log-on (the HKLM Run value) beside the service ends at once.
  rc=0
  timeout 60 wine "$machine/Veltano.exe" --background </dev/null >/dev/null 2>&1 || rc=$?
  check "service: a start at log-on beside it ends with status 0 (was $rc)" test "$rc" = 0
  check "service: and the service is still the one program" test "$(program_pids)" = "$pids"
  check "service: the HKLM Run value starts each user's tray" \
    run_value_is 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' "\"C:\\Program Files\\$name\\Veltano.exe\" --tray"

  # The user's tray shows the service's state from its page; ended, the bells go on.
  (cd "$machine" && exec wine "$machine/Veltano.exe" --tray </dev/null >/dev/null 2>&1 &)
  check "service: the user's tray shows the service's state" \
    wait_for 60 log_has "$user_data/tray.log" "tray: the service rings"
  local tray
  tray="$(tray_pids)"
  check "service: one tray runs" test "$(wc -w <<<"$tray")" = 1
  [ -z "$tray" ] || kill $tray
  check "service: the tray ended" wait_for 30 test -z "$(tray_pids)"
  check "service: the service is still the one program" test "$(program_pids)" = "$pids"

  # With no desktop copy: a ring now, and a bell a minute ahead (two when the minute is nearly
  # over, so the bell is set before its preparation).
  check "service: ring now is answered" action_ok '{"op":"ring"}'
  check "service: ring now is in the ring log in ProgramData" \
    wait_for 10 ring_logged "$data/ring_log.jsonl" 'e.get("kind") == "manual" and e.get("outcome") == "rang"'
  local ahead=1 day bell planned
  [ "$(date +%S)" -lt 45 ] || ahead=2
  day="$(LC_ALL=C date -d "+$ahead min" +%A | tr 'A-Z' 'a-z')"
  bell="$(date -d "+$ahead min" +%H:%M)"
  planned="$(date -d "+$ahead min" +%Y-%m-%dT%H:%M)"
  check "service: a bell at $bell is set ($day, holidays not skipped)" bell_set "$day" "$bell"
  check "service: the bell of $bell rang, logged in ProgramData" \
    wait_for 150 ring_logged "$data/ring_log.jsonl" \
    "e.get('kind') == 'scheduled' and e.get('planned') == '$planned' and e.get('outcome') == 'rang'"

  # Stopped and started by the control manager, with a tray beside it that sees the stop.
  (cd "$machine" && exec wine "$machine/Veltano.exe" --tray </dev/null >/dev/null 2>&1 &)
  check "service: a tray started again shows the service's state" \
    wait_for 60 bash -c '[ "$(grep -c "tray: the service rings" "$1")" -ge 2 ]' _ "$user_data/tray.log"
  rc=0
  wine net stop Veltano </dev/null >/dev/null 2>&1 || rc=$?
  check "service: net stop Veltano ends with status 0 (was $rc)" test "$rc" = 0
  check "service: sc query says STOPPED" wait_for 30 service_state_is STOPPED
  check "service: the page no longer answers" wait_for 30 page_silent
  check "service: the tray's tooltip says the service is not running" \
    wait_for 30 log_has "$user_data/tray.log" "tray: the service is not running"
  tray="$(tray_pids)"
  [ -z "$tray" ] || kill $tray
  check "service: its log tells the stop asked, then the stop" \
    python3 -c 'import sys; t = open(sys.argv[1], encoding="utf-8").read()
a = t.rfind("service: stop asked by the service control manager; stopping")
sys.exit(0 if 0 <= a < t.rfind(" stopped") else 1)' "$data/veltano.log"
  rc=0
  wine net start Veltano </dev/null >/dev/null 2>&1 || rc=$?
  check "service: net start Veltano starts it again (status $rc)" started_again "$rc"

  # The uninstaller stops it and removes it; the computer's settings stay.
  rc=0
  wine "$machine/Uninstall.exe" /S </dev/null >/dev/null 2>&1 || rc=$?
  check "service: the uninstaller removes the program folder" wait_for 60 test ! -e "$machine"
  check "service: the service is gone from the control manager" wait_for 30 service_gone
  check "service: nothing answers on the page's port" wait_for 30 page_silent
  check "service: the uninstaller's word is in the log" \
    log_has "$data/veltano.log" "the computer's service Veltano removed"
  check "service: the computer's settings are kept" \
    test "$(json_field "$data/config.json" 'd.get("volume")' 2>/dev/null)" = 0.42

  wineserver -k || true
  rm -rf "$prefix"
  current_prefix=""
}

check "Veltano.exe imports only system DLLs" only_system_imports "$build/Veltano.exe"
check "Veltano.exe is a GUI program with manifest and version resource" has_resources "$build/Veltano.exe"
check "the installer speaks exactly Hebrew and Arabic, its Close button mended" \
  installer_speaks_hebrew_and_arabic
check "Veltano.exe carries the bell icon in six sizes" \
  test "$(exe_icon_sizes "$build/Veltano.exe")" = "16x16 32x32 48x48 64x64 128x128 256x256"
portable="$build/$name-$version-portable.zip"
zip_list="$(unzip -Z1 "$portable" 2>/dev/null || true)"
check "the portable zip holds the program folder" \
  bash -c 'for f in Veltano.exe web/index.html web/main.js web/app.css assets/default_bell.wav; do
             grep -qxF "$0/$f" <<<"$1" || exit 1; done' "$name" "$zip_list"
run_as_user "ordinary profile" "teacher" remove-data
run_as_user "Hebrew profile with a space" "מורה ראשי"
run_per_machine
run_service
check "signed builds: the program, the setup and the MSI verify with a throwaway certificate" \
  bash "$root/tests/system/signing_test.sh" "$build"

echo "product: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
