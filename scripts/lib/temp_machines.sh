# Shared by the scripts that run the programs on temporary machines: the
# programs of a machine found and ended, and waiting for an effect.
# The caller sets KESTRAND_ROOT, the folder its machines live in.

# The programs of the machines under KESTRAND_ROOT: those whose executable
# lies inside (an installed controller), and programs (*.exe) started from
# elsewhere whose environment names a machine there.
machine_processes() {
    local exe p
    for p in /proc/[0-9]*; do
        exe=$(readlink "$p/exe" 2>/dev/null) || continue
        case "$exe" in
            "$KESTRAND_ROOT"/*) echo "${p#/proc/}" ;;
            *.exe)
                if tr '\0' '\n' <"$p/environ" 2>/dev/null |
                    grep -q "^KESTRAND_MACHINE=$KESTRAND_ROOT/"; then
                    echo "${p#/proc/}"
                fi ;;
        esac
    done
}
alive() { [ -e "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }
# A controller takes SIGTERM as a close request, so it stops its driver; a
# program that does not end within 3 s is killed.
end_machine_processes() {
    local pids p
    pids=$(machine_processes)
    [ -n "$pids" ] || return 0
    kill -TERM $pids 2>/dev/null || true
    for _ in $(seq 30); do
        for p in $pids; do alive "$p" && break; p=""; done
        [ -z "$p" ] && break
        sleep 0.1
    done
    kill -KILL $pids 2>/dev/null || true
}
# Waits until a command succeeds; a loaded machine gets a generous limit.
# until_ok SECONDS WHAT COMMAND...
until_ok() {
    local limit=$1 what=$2
    shift 2
    local deadline=$((SECONDS + limit))
    until "$@"; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "(gave up after ${limit} s waiting for $what)" >&2
            return 1
        fi
        sleep 0.1
    done
}
