#!/usr/bin/env bash
# Runs a command with this folder's hosts and nsswitch.conf as the host's resolver files, in a
# private mount namespace, so that name lookups have known answers and never reach the network.
#   with-hosts.sh COMMAND [ARGS...]
# Where no namespace can be made the command runs as it is, without TOLVANE_HOSTS_FIXTURE.
here=$(dirname "$(readlink -f "$0")")
if unshare --mount --propagation private true 2>/dev/null; then
    exec unshare --mount --propagation private bash -c '
        mount --bind "$0/hosts" /etc/hosts && mount --bind "$0/nsswitch.conf" /etc/nsswitch.conf || exit 3
        export TOLVANE_HOSTS_FIXTURE=1
        exec "$@"' "$here" "$@"
fi
exec "$@"
