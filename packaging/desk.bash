# bash completion for desk: its commands and their first words, read from
# desk's own help so that they follow the commands it has.
_desk() {
    local cur=${COMP_WORDS[COMP_CWORD]} desk=${COMP_WORDS[0]} words=
    if [ "$COMP_CWORD" -eq 1 ]; then
        words=$("$desk" help 2>/dev/null | awk '$1 == "desk" { print $2 }' | sort -u)
    elif [ "$COMP_CWORD" -eq 2 ]; then
        words=$("$desk" help "${COMP_WORDS[1]}" 2>/dev/null |
            awk -v c="${COMP_WORDS[1]}" '$1 == "desk" && $2 == c && $3 ~ /^[a-z-]/ {
                gsub(/\|/, "\n", $3); print $3 }' | sort -u)
    fi
    mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
}
complete -o default -F _desk desk
