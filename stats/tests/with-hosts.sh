#!/usr/bin/env bash
# Runs a command with this folder's hosts and nsswitch.conf as the host's resolver files, in
# private mount, host-name and network namespaces, so that name lookups have known answers and
# never reach the network. The host is named tolvane-pc and has two interfaces, v1 with
# 10.20.31.41 and v0 with 10.20.30.42, whose gateway routes have the metrics 10 and 20: its own
# name resolves to the two addresses in that order.
#   with-hosts.sh COMMAND [ARGS...]
# Where no namespace can be made the command runs as it is, without TOLVANE_HOSTS_FIXTURE.
here=$(dirname "$(readlink -f "$0")")
if command -v ip >/dev/null && unshare --mount --uts --net --propagation private true 2>/dev/null; then
    exec unshare --mount --uts --net --propagation private bash -c '
        mount --bind "$0/hosts" /etc/hosts && mount --bind "$0/nsswitch.conf" /etc/nsswitch.conf || exit 3
        hostname tolvane-pc || exit 3
        # Listed by the metric of their gateway routes: v1 first, then v0, whichever came up first.
        ip link set lo up && ip link add v0 type veth peer name v1 &&
            ip addr add 10.20.30.42/24 dev v0 && ip addr add 10.20.31.41/24 dev v1 &&
            ip link set v0 up && ip link set v1 up &&
            ip route add default via 10.20.31.1 dev v1 metric 10 &&
            ip route add default via 10.20.30.1 dev v0 metric 20 || exit 3
        export TOLVANE_HOSTS_FIXTURE=1
        exec "$@"' "$here" "$@"
fi
exec "$@"
