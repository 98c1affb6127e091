#!/bin/sh
# Runs a command the way a user runs kelt, with a home of its own:
#
#   bench/as_user.sh HOME COMMAND [ARG...]
#
# As root the command runs as nobody, so it never reaches the machine
# folder; where the machine has a log, that is covered in a mount namespace
# of the command's own, so no line reaches it.
export HOME="$1"
shift
drop="setpriv --reuid=65534 --regid=65534 --clear-groups"
if [ "$(id -u)" -eq 0 ] && [ -e /dev/log ]; then
  exec unshare -m sh -c "mount --bind /dev/null /dev/log && exec $drop \"\$@\"" sh "$@"
elif [ "$(id -u)" -eq 0 ]; then
  exec $drop "$@"
fi
exec "$@"
