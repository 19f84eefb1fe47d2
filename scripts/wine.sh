#!/usr/bin/env bash
# The Wine settings of every Windows run of this project, in one place: a
# private prefix under build/, no debug messages, no address randomization.
#
#   scripts/wine.sh PROGRAM.exe [ARGS...]   runs a Windows program
#   scripts/wine.sh --with COMMAND [ARGS...]
#                                           runs a command that runs wine
#                                           itself, with these settings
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

# Runs a command, and the Wine processes it starts, without address
# randomization where the system allows it. Debian's wine64 has no
# preloader to keep free the addresses Windows fixes: the kernel puts the
# loader's heap anywhere in the gigabyte above it, now and then over
# 0x7ffe0000, and such a process ends as it starts (exit code 1, nothing
# said), about one start in a few thousand. (glibc's "_dl_fini" assertion
# at exit, exit code 127, was seen only in randomized runs too.)
unrandomized() {
    if setarch -R true 2>/dev/null; then
        exec setarch -R "$@"
    fi
    exec "$@"
}

case ${1-} in
--env) ;;
--start)
    mkdir -p "$WINEPREFIX"
    # The lasting server first, then the prefix and Wine's own services
    # under it: started by wineboot, they hold none of a test's pipes open.
    # Neither keeps the caller's streams, which would then not reach their
    # end while the server runs.
    wineserver -p </dev/null >/dev/null 2>&1 || exit
    unrandomized wineboot -i </dev/null >/dev/null 2>&1
    ;;
--stop) exec wineserver -k ;;
--with)
    shift
    unrandomized "$@"
    ;;
*) unrandomized wine "$@" ;;
esac
