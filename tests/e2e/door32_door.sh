#!/bin/sh
# A door of no kit at all, as Linux doors of other kits are started: its one
# parameter the path of DOOR32.SYS, the caller on the socket whose descriptor
# the file's second line names. It greets the caller by the file's alias on
# the file's node, says which other drop files lie beside it, reads one word
# and says goodbye.
drop=$1
field() { sed -n "$1p" "$drop" | tr -d '\r'; }
socket=$(field 2)
alias=$(field 7)
node=$(field 11)
folder=$(dirname "$drop")
others=""
for f in DOOR.SYS DORINFO1.DEF; do
  [ -f "$folder/$f" ] && others="$others $f($(wc -l < "$folder/$f") lines)"
done
printf 'Tiny door: hello %s on node %s;%s\r\nYour word: ' "$alias" "$node" "$others" >&"$socket"
word=""
while IFS= read -r line <&"$socket"; do word=$line; break; done
word=$(printf '%s' "$word" | tr -d '\r\377\373\374\375\376\001\003')
printf '\r\nYou said %s. Goodbye from the tiny door.\r\n' "$word" >&"$socket"
