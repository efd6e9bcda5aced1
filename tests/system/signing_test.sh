#!/usr/bin/env bash
# scripts/package with a throwaway self-signed certificate: the program, the installer and the
# MSI come out signed (osslsigncode verify against that certificate), the password appears in
# no output, and a wrong password fails the packing. Works on a copy of what the Windows build
# made. Ends with "signing: N passed, N failed".
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(realpath -m "${1:-$root/build/windows}")"
passes=0 failures=0
check() {
  local what="$1"; shift
  if "$@"; then passes=$((passes + 1)); echo "  ok: $what"
  else failures=$((failures + 1)); echo "FAIL: $what"; fi
}

work="$(mktemp -d /tmp/veltano-sign.XXXXXX)"
trap 'rm -rf "$work"' EXIT
copy="$work/build"
mkdir -p "$copy/resources-win" "$copy/packaging"
for f in Veltano.exe product_name.txt version.txt resources-win/icon.ico resources-win/icon.png \
    packaging/installer_texts.nsh packaging/veltano.wxs; do
  cp "$build/$f" "$copy/$f" || { echo "FAIL: $build/$f is missing"; echo "signing: 0 passed, 1 failed"; exit 1; }
done
name="$(cat "$copy/product_name.txt")" version="$(cat "$copy/version.txt")"

pass="$(openssl rand -hex 16)"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Veltano test signing" \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/test.pfx" \
  -passout "pass:$pass" >/dev/null 2>&1
check "a throwaway certificate was made" test -s "$work/test.pfx"

SIGN_PFX="$work/test.pfx" SIGN_PASS="$pass" bash "$root/scripts/package" --no-build \
  --build-dir "$copy" >"$work/out.txt" 2>&1
rc=$?
check "scripts/package signs and ends with status 0 (was $rc)" test "$rc" = 0
check "the password appears nowhere in its output" bash -c '! grep -qF "$1" "$2"' _ "$pass" "$work/out.txt"
verified() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.txt" 2>&1 &&
             grep -q "Signature verification: ok" "$work/verify.txt"; }
check "the packed program is signed" verified "$copy/package/$name/Veltano.exe"
check "the installer is signed" verified "$copy/$name-$version-setup.exe"
check "the MSI is signed" verified "$copy/$name-$version.msi"
unzip -p "$copy/$name-$version-portable.zip" "$name/Veltano.exe" >"$work/portable.exe" 2>/dev/null
check "the portable zip holds the signed program" verified "$work/portable.exe"

SIGN_PFX="$work/test.pfx" SIGN_PASS="wrong" bash "$root/scripts/package" --no-build \
  --build-dir "$copy" >"$work/wrong.txt" 2>&1
rc=$?
check "a wrong password fails the packing (status $rc)" test "$rc" != 0

echo "signing: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
