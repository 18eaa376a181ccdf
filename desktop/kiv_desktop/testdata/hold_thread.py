#!/usr/bin/python3
"""Holds one thread of another process stopped, as a thread stuck in a long call would be, while
the process's other threads run on.

    hold_thread.py <tid>

Prints "held" once the thread has stopped (or "refused: <reason>" and exits 3 when it cannot be
traced). It keeps the thread stopped, whatever it is sent, until the thread's process ends or
this script is stopped: its end lets the thread go on.
"""
import ctypes
import os
import sys

PTRACE_SEIZE = 0x4206
PTRACE_INTERRUPT = 0x4207
WALL = 0x40000000  # __WALL: a thread of another process, traced

libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.restype = ctypes.c_long
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]


def ptrace(request, tid):
    if libc.ptrace(request, tid, None, None) != 0:
        err = ctypes.get_errno()
        print(f"refused: {os.strerror(err)}", flush=True)
        sys.exit(3)


def main():
    tid = int(sys.argv[1])
    ptrace(PTRACE_SEIZE, tid)
    ptrace(PTRACE_INTERRUPT, tid)
    _, status = os.waitpid(tid, WALL)
    if not os.WIFSTOPPED(status):
        print("refused: the thread ended", flush=True)
        sys.exit(3)
    print("held", flush=True)
    # Every later stop of the thread (a signal sent to it) is left as it is: the thread is never
    # resumed. The wait ends when the thread does.
    while True:
        try:
            _, status = os.waitpid(tid, WALL)
        except ChildProcessError:
            return
        if os.WIFEXITED(status) or os.WIFSIGNALED(status):
            return


if __name__ == "__main__":
    main()
