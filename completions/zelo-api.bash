# bash completion for zelo-api: command words, the flags of devices and subscribe,
# and the event kinds of --events (a comma-separated list).

_zelo_api() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()

    if (( COMP_CWORD == 1 )); then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "--help" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "homes rooms devices device_detail model control rename weather
                sms voice mail push stats_config stats_data ipc_pic_fetch ipc_video_fetch subscribe" -- "$cur"))
        fi
        return 0
    fi

    case ${COMP_WORDS[1]} in
        devices)
            case $prev in
                --home|--room) return 0 ;;
            esac
            [[ $cur == -* ]] && COMPREPLY=($(compgen -W "--home --room" -- "$cur"))
            ;;
        subscribe)
            case $prev in
                --device-ids) return 0 ;;
                --events)
                    local chosen=
                    [[ $cur == *,* ]] && chosen=${cur%,*},
                    COMPREPLY=($(compgen -P "$chosen" -W "property status raw" -- "${cur##*,}"))
                    return 0
                    ;;
            esac
            [[ $cur == -* ]] && COMPREPLY=($(compgen -W "--device-ids --events" -- "$cur"))
            ;;
    esac
    return 0
}

complete -F _zelo_api zelo-api
