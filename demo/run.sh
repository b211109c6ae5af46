#!/bin/sh
# Copies the demo netmail area fresh under build/demo and sorts it.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
rm -rf "$top/build/demo"
mkdir -p "$top/build/demo"
cp -r "$top/demo/netmail" "$top/demo/zorvel.cfg" "$top/build/demo/"
cd "$top/build/demo"
"$top/build/zorvel" zorvel.cfg || exit $?
echo
echo "Areas afterwards (under build/demo):"
ls -R
