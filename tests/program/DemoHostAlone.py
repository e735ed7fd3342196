#!/usr/bin/env python3
"""The demo host started alone (qvn_demo --host) serves a second client: it prints its
port, the demo connected to that port (headless) prints the logon screen, and both end
on SIGINT. Usage: DemoHostAlone.py QVN_DEMO
"""
import os
import re
import signal
import subprocess
import sys
import threading

TIMEOUT = 60


def read_until(proc, pattern, seen):
    """Lines of proc's output until one matches pattern (None at its end or the time-out)."""
    found = []

    def reader():
        for line in proc.stdout:
            seen.append(line)
            match = re.search(pattern, line)
            if match:
                found.append(match)
                return

    thread = threading.Thread(target=reader, daemon=True)
    thread.start()
    thread.join(TIMEOUT)
    return found[0] if found else None


def stop(proc):
    proc.send_signal(signal.SIGINT)
    try:
        return proc.wait(TIMEOUT)
    except subprocess.TimeoutExpired:
        proc.kill()
        return None


def main():
    demo = sys.argv[1]
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    seen = []
    host = subprocess.Popen([demo, "--host"], stdout=subprocess.PIPE, text=True, env=env)
    client = None
    try:
        match = read_until(host, r"demo host on 127\.0\.0\.1:(\d+)", seen)
        if not match:
            print("no port printed:\n" + "".join(seen))
            return 1
        client = subprocess.Popen([demo, "127.0.0.1:" + match.group(1)], stdout=subprocess.PIPE, text=True, env=env)
        if not read_until(client, r"USERID", seen):
            print("the client saw no logon screen:\n" + "".join(seen))
            return 1
    finally:
        client_rc = stop(client) if client else 0
        host_rc = stop(host)
    if host_rc != 0:
        print(f"the demo host ended with {host_rc}")
        return 1
    print(f"served a client (it ended with {client_rc})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
