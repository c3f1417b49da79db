#!/usr/bin/env python3
"""Starts the statistics tests' SQL Server stand-ins, one per case, on free loopback ports.

    tds_servers.py TDS_SERVER_PY OUT_DIR

Writes OUT_DIR/<case>.json (the server's counters) and finally OUT_DIR/servers.txt with one
"<case> <port>" line per case; runs until SIGTERM or SIGINT, then stops every server.
"closed" names a port that was free a moment ago and has no listener.
"""
import importlib.util
import os
import signal
import socket
import sys
import threading

CASES = {
    'release21': dict(releases=[7, 21]),
    'release22': dict(releases=[21, 22]),
    'empty': dict(releases=[]),
    'nolog': dict(mode='no-log-table', releases=[21, 22]),
    'silent': dict(mode='silent'),
    'slowquery': dict(mode='slow-query', slow_seconds=40, releases=[21, 22]),
    'braced': dict(password='pb;L{rt=42', releases=[22]),
}


def load_server_class(path):
    spec = importlib.util.spec_from_file_location('tds_server', path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.TdsServer


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def main():
    server_py, out_dir = sys.argv[1], sys.argv[2]
    TdsServer = load_server_class(server_py)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())

    servers, lines = [], []
    try:
        for name, options in CASES.items():
            server = TdsServer(os.path.join(out_dir, name + '.sqlite3'),
                               stats_file=os.path.join(out_dir, name + '.json'), **options)
            servers.append(server.start())
            lines.append('%s %d\n' % (name, server.port))
        lines.append('closed %d\n' % free_port())
        tmp = os.path.join(out_dir, 'servers.txt.tmp')
        with open(tmp, 'w') as f:
            f.writelines(lines)
        os.replace(tmp, os.path.join(out_dir, 'servers.txt'))
        while not stop.wait(0.5):
            pass
    finally:
        for server in servers:
            server.stop()
    return 0


if __name__ == '__main__':
    sys.exit(main())
