# Runs the zsh completion of zelo-api with the completion system's helpers replaced by
# ones that print what they are given: the candidate words of _describe, the option
# specs of _arguments. Usage: zsh -f zsh_harness.zsh COMPLETION_FILE WORD...
_describe() { print -l -- "${(@)${(P)${@[-1]}}%%:*}" }
_arguments() { print -l -- "$@" }
_message() { }
file=$1
shift
words=("$@")
CURRENT=$#
source $file
