# fish completion for zelo-api: command words, the flags of devices and subscribe,
# and the event kinds of --events (a comma-separated list).

set -l zelo_api_commands homes rooms devices device_detail model control rename weather sms voice mail push stats_config stats_data ipc_pic_fetch ipc_video_fetch subscribe

complete -c zelo-api -f
complete -c zelo-api -n "not __fish_seen_subcommand_from $zelo_api_commands" -a homes -d 'List all homes'
complete -c zelo-api -n "not __fish_seen_subcommand_from $zelo_api_commands" -a rooms -d 'List rooms in a home'
complete -c zelo-api -n "not __fish_seen_subcommand_from $zelo_api_commands" -a devices -d 'List devices (all / by home / by room)'
complete -c zelo-api -n "not __fish_seen_subcommand_from $zelo_api_commands" -a device_detail -d 'Get device detail'
complete -c zelo-api -n "not __fish_seen_subcommand_from $zelo_api_commands" -a model -d 'Get device Thing Model'
complete -c zelo-api -n "not __fish_seen_subcommand_from $zelo_api_commands" -a control -d 'Control a device'
complete -c zelo-api -n "not __fish_seen_subcommand_from $zelo_api_commands" -a rename -d 'Rename a device'
complete -c zelo-api -n "not __fish_seen_subcommand_from $zelo_api_commands" -a weather -d 'Query weather'
complete -c zelo-api -n "not __fish_seen_subcommand_from $zelo_api_commands" -a sms -d 'Send SMS'
complete -c zelo-api -n "not __fish_seen_subcommand_from $zelo_api_commands" -a voice -d 'Send voice call'
complete -c zelo-api -n "not __fish_seen_subcommand_from $zelo_api_commands" -a mail -d 'Send email'
complete -c zelo-api -n "not __fish_seen_subcommand_from $zelo_api_commands" -a push -d 'Send push notification'
complete -c zelo-api -n "not __fish_seen_subcommand_from $zelo_api_commands" -a stats_config -d 'Query statistics config'
complete -c zelo-api -n "not __fish_seen_subcommand_from $zelo_api_commands" -a stats_data -d 'Query statistics'
complete -c zelo-api -n "not __fish_seen_subcommand_from $zelo_api_commands" -a ipc_pic_fetch -d 'Capture and fetch IPC snapshot'
complete -c zelo-api -n "not __fish_seen_subcommand_from $zelo_api_commands" -a ipc_video_fetch -d 'Capture and fetch IPC video'
complete -c zelo-api -n "not __fish_seen_subcommand_from $zelo_api_commands" -a subscribe -d 'Subscribe to device events'

complete -c zelo-api -n "__fish_seen_subcommand_from devices" -l home -x -d 'List the devices of one home'
complete -c zelo-api -n "__fish_seen_subcommand_from devices" -l room -x -d 'List the devices of one room'

complete -c zelo-api -n "__fish_seen_subcommand_from subscribe" -l device-ids -x -d 'Only the events of these devices (comma-separated)'
complete -c zelo-api -n "__fish_seen_subcommand_from subscribe" -l events -x \
    -a "(__fish_complete_list , 'printf %s\n property status raw')" -d 'Kinds of event to write (comma-separated)'
