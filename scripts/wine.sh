#!/usr/bin/env bash
# The Wine settings of every Windows run of this project, in one place: a
# private prefix under build/ and no debug messages.
#
#   scripts/wine.sh PROGRAM.exe [ARGS...]   runs a Windows program
#   scripts/wine.sh --start                 makes the prefix, starts a server
#                                           that stays until --stop
#   scripts/wine.sh --stop                  stops that server
#   source scripts/wine.sh --env            only sets the variables
# WINEPREFIX or WINEDEBUG set beforehand are kept.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No .NET or HTML engine to install into a new prefix.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

case ${1-} in
--env) ;;
--start)
    mkdir -p "$WINEPREFIX"
    # The lasting server first, then the prefix and Wine's own services
    # under it: started by wineboot, they hold none of a test's pipes open.
    # Neither keeps the caller's streams, which would then not reach their
    # end while the server runs.
    wineserver -p </dev/null >/dev/null 2>&1 || exit
    exec wineboot -i </dev/null >/dev/null 2>&1
    ;;
--stop) exec wineserver -k ;;
*) exec wine "$@" ;;
esac
