#!/usr/bin/env python3
"""A process of another account that holds root's step up: run as that account, it stops
(SIGSTOP) every process whose command line holds MARK the moment it may (a process of
its own account, or one that has just given up root for it), again and again, until the
file STOP is there. "ready" is printed once it has looked over every process once (so a
test starts what it holds from then on); then each process id it stopped, once, when
first stopped.

  hold_stopped.py MARK STOP
"""
import os
import signal
import sys

mark, stop = sys.argv[1].encode(), sys.argv[2]
me = os.getpid()
stopped = set()
sweeps = 0
while not os.path.exists(stop):
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == me:
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                if mark not in f.read():
                    continue
            os.kill(int(name), signal.SIGSTOP)
        except OSError:  # gone, or not this account's to signal
            continue
        if name not in stopped:
            stopped.add(name)
            print(name, flush=True)
    sweeps += 1
    if sweeps == 1:
        print("ready", flush=True)
