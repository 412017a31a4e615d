#!/usr/bin/env python3
"""Holds a few loopback endpoints open so the list has something to show.

Usage: hold_sockets.py [connections] ; prints READY, then waits until killed.
Only 127.0.0.1 is used.
"""
import signal
import socket
import sys
import time


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 6
    held = []
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(count + 4)
    held.append(listener)
    port = listener.getsockname()[1]
    for _ in range(count):
        client = socket.create_connection(("127.0.0.1", port))
        server, _ = listener.accept()
        held += [client, server]
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    held.append(udp)
    print("READY", flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
