#!/usr/bin/python3
"""Starts COMMAND as the calling account, lets it run for a moment and tries to attach to it as
a debugger would (PTRACE_ATTACH), as a program of that account watching for it could.
  ptrace_probe.py [--silent-display N] COMMAND [ARGS...]
With --silent-display the command runs on display :N, served by an X socket that accepts and
never answers, so that a program connecting to it stays in its start (before any of its own
set-up after the connection).
Prints what happened; exit 0: the attach was refused (EPERM), 1: it attached, 2: the command had
ended before the attempt."""
import ctypes
import errno
import os
import signal
import socket
import subprocess
import sys
import time

PTRACE_ATTACH, PTRACE_DETACH = 16, 17
libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]

command, environment, server = sys.argv[1:], dict(os.environ), None
if command[:1] == ["--silent-display"]:
    path = f"/tmp/.X11-unix/X{command[1]}"
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(8)
    environment["DISPLAY"] = f":{command[1]}"
    command = command[2:]
child = subprocess.Popen(command, env=environment, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
time.sleep(1)
if child.poll() is not None:
    print(f"{command[0]} ended (status {child.returncode}) before the attempt")
    sys.exit(2)
attached = libc.ptrace(PTRACE_ATTACH, child.pid, None, None) == 0
error = ctypes.get_errno()
if attached:
    os.waitpid(child.pid, 0)
    libc.ptrace(PTRACE_DETACH, child.pid, None, None)
child.send_signal(signal.SIGKILL)
child.wait()
if server:
    server.close()
    os.unlink(path)
if attached:
    print(f"attached to {command[0]}")
    sys.exit(1)
print(f"attach to {command[0]} refused: {errno.errorcode.get(error, error)}")
sys.exit(0 if error == errno.EPERM else 1)
