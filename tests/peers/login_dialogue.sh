#!/bin/sh
# A host that asks for a user name and a password before it gives a shell:
# login_dialogue.sh USER PASSWORD
printf 'login: '
read -r user
stty -echo
printf 'Password: '
read -r password
stty echo
printf '\r\n'
if [ "$user" = "$1" ] && [ "$password" = "$2" ]; then
  PS1='dialogue$ ' exec /bin/sh -i
fi
echo "Login incorrect"
