#!/usr/bin/env python3
"""Churns loopback TCP connections for the host-mode soak: one listener on 127.0.0.1 and
connected pairs to it, their number drifting between two bounds (up and down once a period)
while about RATE connections a second are closed and replaced by new ones.

Usage: churn_sockets.py [--low=5000] [--high=20000] [--period=300] [--rate=500]
                        [--unit=sockets|connections] [--name=NAME]
  --low, --high  the bounds of what is kept open, counted in --unit: "sockets" (every
                 endpoint the host's table lists, two a connection; the default) or
                 "connections" (pairs)
  --period       seconds of one swing low -> high -> low
  --rate         connections closed and opened a second
  --name         the process's name as /proc/<pid>/comm shows it (at most 15 bytes)

Two processes, as one process may hold at most RLIMIT_NOFILE's hard limit of descriptors
(20,000 here, not raisable without privilege): this one holds the connecting ends, a child
(same name) holds the listener and the accepted ends, and closes each as its peer resets it.

Prints "READY <pid> <listener port> <child pid>" once the low bound is open, then a line
"LOAD t=<s> open=<sockets> opened=<total> closed=<total> failed=<total>" every 10 s, until
it is ended (SIGTERM, SIGINT, or its starter's end; the child goes with it). Closes send a reset (SO_LINGER 0),
so no socket lingers in TIME_WAIT and the host's table holds what the load holds. Only
127.0.0.1 is used.
"""
import ctypes
import os
import random
import select
import resource
import signal
import socket
import struct
import sys
import time

RESET = struct.pack("ii", 1, 0)


def option(name, default):
    for a in sys.argv[1:]:
        if a.startswith("--" + name + "="):
            return a.split("=", 1)[1]
    return default


def set_name(name):
    # PR_SET_NAME: what /proc/<pid>/comm and the owner scans see; the argument's own bytes,
    # so a name that is not UTF-8 stays as given.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(15, ctypes.c_char_p(os.fsencode(name)[:15]), 0, 0, 0)


def target(t, low, high, period):
    phase = (t % period) / (period / 2)
    share = phase if phase <= 1 else 2 - phase
    return low + int((high - low) * share)


stopping = False


def serve(listener, parent):
    # The accepting side: every accepted end is kept until its peer resets it.
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM, 0, 0, 0)  # PR_SET_PDEATHSIG: never outlive the load
    if os.getppid() != parent:
        os._exit(0)
    listener.setblocking(False)
    poll = select.epoll()
    poll.register(listener.fileno(), select.EPOLLIN)
    held = {}
    while True:
        for fd, events in poll.poll(1.0):
            if fd == listener.fileno():
                while True:
                    try:
                        server, _ = listener.accept()
                    except (BlockingIOError, InterruptedError):
                        break
                    except OSError:
                        time.sleep(0.01)
                        break
                    server.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, RESET)
                    held[server.fileno()] = server
                    poll.register(server.fileno(), select.EPOLLIN | select.EPOLLRDHUP)
                continue
            server = held.pop(fd, None)
            if server is not None:
                poll.unregister(fd)
                server.close()


def stop(*_):
    global stopping
    stopping = True


def main():
    unit = option("unit", "sockets")
    per = 2 if unit == "sockets" else 1
    low = int(option("low", "5000")) // per
    high = int(option("high", "20000")) // per
    period = float(option("period", "300"))
    rate = float(option("rate", "500"))
    name = option("name", "")
    if name:
        set_name(name)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    need = high + 256
    if soft < need:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(need, hard), hard))
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4096)
    port = listener.getsockname()[1]
    parent = os.getpid()
    child = os.fork()
    if child == 0:
        serve(listener, parent)
        os._exit(0)
    listener.close()
    pairs = []
    opened = closed = failed = 0
    rng = random.Random(15)

    def open_one():
        nonlocal opened, failed
        try:
            client = socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError:
            failed += 1
            return False
        client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, RESET)
        pairs.append(client)
        opened += 1
        return True

    def close_one():
        nonlocal closed
        at = rng.randrange(len(pairs))
        pairs[at], pairs[-1] = pairs[-1], pairs[at]
        pairs.pop().close()
        closed += 1

    try:
        run(low, high, period, rate, pairs, open_one, close_one, lambda: (opened, closed, failed),
            parent, port, child)
    finally:
        for client in pairs:
            client.close()
        os.kill(child, signal.SIGTERM)
        os.waitpid(child, 0)


def run(low, high, period, rate, pairs, open_one, close_one, totals, parent, port, child):
    rng = random.Random(16)
    starter = os.getppid()
    while len(pairs) < low and not stopping:
        if not open_one():
            time.sleep(0.01)
    print("READY", parent, port, child, flush=True)

    begin = time.monotonic()
    step = 0.05
    steps = 0
    next_report = 10.0
    # Whoever started the load going (even by SIGKILL) ends it too.
    while not stopping and os.getppid() == starter:
        steps += 1
        due = steps * step
        wait = begin + due - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        elapsed = time.monotonic() - begin
        # This step's share of the churn, then the drift's correction.
        churn = int(rate * step + rng.random())
        for _ in range(min(churn, len(pairs))):
            close_one()
            open_one()
        want = target(elapsed, low, high, period)
        # A failed open (the accepting side behind) is tried again at the next step.
        while len(pairs) < want and not stopping and open_one():
            pass
        while len(pairs) > want:
            close_one()
        if elapsed >= next_report:
            next_report += 10.0
            opened, closed, failed = totals()
            print("LOAD t=%.0f open=%d opened=%d closed=%d failed=%d"
                  % (elapsed, 2 * len(pairs) + 1, opened, closed, failed), flush=True)


if __name__ == "__main__":
    main()
