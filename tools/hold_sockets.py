#!/usr/bin/env python3
"""Holds loopback TCP sockets open: a listener and connected pairs to it, and with --udp
one bound UDP socket as well, so the list has something to show or the kernel's table is
as large as a benchmark wants.

Usage: hold_sockets.py [sockets] [--udp] [--name=NAME]   (default 10000: one listener and
sockets/2 connected pairs; --name: the process's name, as /proc/<pid>/comm shows it, at most
15 bytes of the argument as given). Prints "READY <pid> <sockets held>" once they are open,
then waits until it is ended (SIGTERM). Only 127.0.0.1 is used.
"""
import ctypes
import os
import resource
import signal
import socket
import sys
import time


def set_name(name):
    # PR_SET_NAME: what /proc/<pid>/comm and the owner scans see; the argument's own bytes,
    # so a name that is not UTF-8 stays as given.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(15, ctypes.c_char_p(os.fsencode(name)[:15]), 0, 0, 0)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    for a in sys.argv[1:]:
        if a.startswith("--name="):
            set_name(a[len("--name="):])
    wanted = int(args[0]) if args else 10000
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    need = wanted + 64
    if soft < need:
        try:
            # Beyond the hard limit only with the privilege to raise it.
            resource.setrlimit(resource.RLIMIT_NOFILE, (need, max(need, hard)))
        except (ValueError, OSError):
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(need, hard), hard))
    held = []
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1024)
    held.append(listener)
    port = listener.getsockname()[1]
    for _ in range(wanted // 2):
        client = socket.create_connection(("127.0.0.1", port))
        server, _ = listener.accept()
        held += [client, server]
    if "--udp" in sys.argv[1:]:
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind(("127.0.0.1", 0))
        held.append(udp)
    print("READY", os.getpid(), len(held), flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
