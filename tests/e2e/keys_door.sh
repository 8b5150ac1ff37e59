#!/bin/bash
# A door of no kit that shows its caller the bytes of the keys typed, in
# hex: its one parameter DOOR32.SYS, the caller on the socket the file's
# second line names; one line of keys, ended by CR.
socket=$(sed -n 2p "$1" | tr -d '\r')
printf 'Keys, then Enter: ' >&"$socket"
IFS= read -r -d $'\r' line <&"$socket"
printf '\r\nYou sent %s\r\n' "$(printf '%s' "$line" | od -An -tx1 | tr -d ' \n')" >&"$socket"
printf 'Enter to leave.' >&"$socket"
IFS= read -r -d $'\r' line <&"$socket"
