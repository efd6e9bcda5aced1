#!/usr/bin/env bash
# Runs one Windows test executable under Wine; the caller provides WINEPREFIX and a display.
export WINEDEBUG="${WINEDEBUG:--all}"
exec wine "$@"
