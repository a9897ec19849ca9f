# bash completion for zelo-mqtt
_zelo_mqtt() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    --broker) COMPREPLY=($(compgen -W "mqtt:// mqtts://" -- "$cur")); compopt -o nospace 2>/dev/null; return ;;
    --log-level) COMPREPLY=($(compgen -W "error warning info debug" -- "$cur")); return ;;
    --mqtt-version) COMPREPLY=($(compgen -W "3.1.1 5" -- "$cur")); return ;;
    --ca-file) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --base-topic|--discovery-prefix|--ha-status-topic|--home|--refresh|--client-id) return ;;
  esac
  COMPREPLY=($(compgen -W "--broker --base-topic --discovery-prefix --no-discovery --home --refresh --no-retain --mqtt-version --ca-file --log-level --ha-status-topic --allow-snapshots --client-id --print-discovery --help --version" -- "$cur"))
}
complete -F _zelo_mqtt zelo-mqtt
