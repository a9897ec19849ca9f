# fish completion for zelo-mqtt
complete -c zelo-mqtt -f
complete -c zelo-mqtt -l broker -x -a 'mqtt:// mqtts://' -d 'broker URL'
complete -c zelo-mqtt -l base-topic -x -d 'topic under which devices appear'
complete -c zelo-mqtt -l discovery-prefix -x -d 'Home Assistant discovery prefix'
complete -c zelo-mqtt -l no-discovery -d 'publish no discovery configs'
complete -c zelo-mqtt -l home -x -d 'bridge only this home'
complete -c zelo-mqtt -l refresh -x -d 'seconds between full re-reads'
complete -c zelo-mqtt -l no-retain -d 'device states are not retained'
complete -c zelo-mqtt -l mqtt-version -x -a '3.1.1 5' -d 'MQTT protocol version'
complete -c zelo-mqtt -l ca-file -r -F -d 'CA certificates for mqtts'
complete -c zelo-mqtt -l log-level -x -a 'error warning info debug' -d 'log level'
complete -c zelo-mqtt -l help -d 'show the usage'
complete -c zelo-mqtt -l version -d 'show the version'
