# shellcheck shell=bash
# wixl writes every custom action that is not deferred as an immediate one: it reads
# Execute="deferred" and no other kind. The package's rollback and commit actions get their
# kind here, from the same Execute attributes, straight into its CustomAction table.
#
#   msi_mark_script_kinds <package.wxs> <package.msi>
msi_mark_script_kinds() {
  local wxs="$1" msi="$2" id kind bits type
  # One action per line: its Id and its Execute, when that is rollback or commit.
  while read -r id kind; do
    case "$kind" in
      rollback) bits=$((0x400 | 0x100)) ;;  # in the script, run only on a rollback
      commit) bits=$((0x400 | 0x200)) ;;    # in the script, run only once it has succeeded
      *) continue ;;
    esac
    type="$(msiinfo export "$msi" CustomAction | awk -F'\t' -v id="$id" '$1 == id { print $2 }')"
    [ -n "$type" ] || { echo "msi: no custom action $id in $msi" >&2; return 1; }
    msibuild "$msi" -q "UPDATE CustomAction SET Type = $((type | bits)) WHERE Action = '$id'" ||
      return 1
  done < <(python3 - "$wxs" <<'PY'
import sys
import xml.etree.ElementTree as ET
ns = "{http://schemas.microsoft.com/wix/2006/wi}"
for action in ET.parse(sys.argv[1]).getroot().iter(ns + "CustomAction"):
    print(action.get("Id"), action.get("Execute", "immediate"))
PY
  )
}
