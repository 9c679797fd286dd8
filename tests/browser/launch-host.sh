#!/usr/bin/env bash
# The host as Chromium on Linux starts it: the native messaging manifest's
# "path" names a two-line wrapper made by the test runner, which calls
#   launch-host.sh <log> <wine prefix> <host.exe> <approved|own> <arguments from the browser...>
# and this runs the Windows host under Wine with the browser's standard
# input and output.
#
# No key can give the approved extension's id to a test extension, so with
# "approved" the origin that Chromium passes is replaced by the approved one;
# with "own" it goes through unchanged, and the host must refuse it.
#
# The host runs as a child of this script, not in its place, and the test
# judges it by the "end" line below: a host that does not end by itself once
# the browser has closed its pipes shows as never ended, whatever the
# browser does later to the process it started. The log gets one line for
# what the browser passed, one when the host started and one when it ended:
#   args [<argument>]...
#   start <pid>
#   end <pid> <exit status>
# The exit status is only reported: a Linux parent can see a Wine program
# killed after it called ExitProcess, so the test judges the host by what
# the extension and the application saw.
set -u
log=$1 prefix=$2 host=$3 mode=$4
shift 4
{
  printf 'args'
  printf ' [%s]' "$@"
  printf '\n'
} >>"$log"
origin=${1-}
if [ "$mode" = approved ]; then
  origin=chrome-extension://nmhgocnleebkomclcpbbdbinpgpbakhm/
fi
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Started in the background so that its pid is known; "<&0" keeps the
# browser's pipe as its standard input (a background command would get
# /dev/null otherwise).
/usr/lib/wine/wine64 "$host" "$origin" <&0 &
pid=$!
echo "start $pid" >>"$log"
wait "$pid"
status=$?
echo "end $pid $status" >>"$log"
exit "$status"
