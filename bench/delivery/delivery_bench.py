#!/usr/bin/env python3
"""What reaches the host when the link breaks: plain against acknowledged
delivery, with the real terminal, its line-reading scanner adapter, a host
and a proxy that breaks the connection at random.

    bench/delivery/delivery_bench.py [--build DIR] [--scans N] [--rate R]
        [--in-flight MS] [--break-every MIN MAX] [--kills K]
        [--modes plain,acknowledged] [--latency N] [--keep]

For each delivery mode: a fresh terminal folder (Delivery=Plain or
Delivery=Acknowledged in vorlick.ini), vorlick-host printing what it gets,
bench/delivery/breakproxy.py between them, N scans written into the
adapter's FIFO at R a second, and K times `kill -9` of the terminal at
random moments, each time started again at once. Then it waits until the
host has had everything (or nothing more arrives for 20 s) and prints, per
mode: scans sent, read by the terminal (its log), received by the host,
lost and duplicated, breaks and kills. --latency N also measures scan to
host (N scans each, direct, no breaks; the two terminals take turns, so
that both see the same load) for both modes: median and 90th percentile,
and their ratio.

Progress goes to stderr every 5 s; the table to stdout. Needs python3,
a build with tools/adapters (readersymbol.so) and vorlick-host.
"""
import argparse
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
HERE = os.path.dirname(os.path.abspath(__file__))


def say(text):
    print(text, file=sys.stderr, flush=True)


class Lines:
    """Reads a process's output in a thread, keeping each line with its time."""

    def __init__(self, proc):
        self.lines = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.run, args=(proc,), daemon=True)
        self.thread.start()

    def run(self, proc):
        for raw in proc.stdout:
            line = raw.decode("latin-1").rstrip("\n")
            with self.lock:
                self.lines.append((time.monotonic(), line))

    def find(self, pattern, timeout):
        end = time.monotonic() + timeout
        rx = re.compile(pattern)
        while time.monotonic() < end:
            with self.lock:
                for _, line in self.lines:
                    m = rx.search(line)
                    if m:
                        return m
            time.sleep(0.05)
        return None

    def snapshot(self):
        with self.lock:
            return list(self.lines)


class Run:
    def __init__(self, args, mode, direct):
        self.args = args
        self.mode = mode
        self.dir = tempfile.mkdtemp(prefix=f"delivery-{mode}-")
        self.procs = []
        build = args.build
        shutil.copy(os.path.join(build, "src/core/terminal/vorlick"), self.dir)
        shutil.copy(os.path.join(build, "tools/adapters/readersymbol.so"), self.dir)
        self.fifo = os.path.join(self.dir, "scanner.fifo")
        os.mkfifo(self.fifo)
        with open(os.path.join(self.dir, "readersymbol.conf"), "w") as f:
            f.write(f"Device={self.fifo}\n")
        self.host = subprocess.Popen(
            [os.path.join(build, "tools/vorlick-host/vorlick-host"), "--bind", "127.0.0.1",
             "--port", "0"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.procs.append(self.host)
        self.host_out = Lines(self.host)
        m = self.host_out.find(r"listening on (\d+)", 20)
        if not m:
            raise SystemExit("delivery_bench: vorlick-host did not start")
        port = int(m.group(1))
        self.proxy_out = None
        if not direct:
            proxy = subprocess.Popen(
                [sys.executable, os.path.join(HERE, "breakproxy.py"), "--listen", "0", "--to",
                 f"127.0.0.1:{port}", "--in-flight", str(args.in_flight), "--break-every",
                 str(args.break_every[0]), str(args.break_every[1]), "--seed", str(args.seed)],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            self.procs.append(proxy)
            self.proxy_out = Lines(proxy)
            m = self.proxy_out.find(r"listening on (\d+)", 20)
            if not m:
                raise SystemExit("delivery_bench: the proxy did not start")
            port = int(m.group(1))
        delivery = "Acknowledged" if mode == "acknowledged" else "Plain"
        with open(os.path.join(self.dir, "vorlick.ini"), "w") as f:
            f.write(f"[SCANNER]\nID=BENCH1\n[TCPIP]\nServer=127.0.0.1\nPort={port}\n"
                    f"Delivery={delivery}\n[Scanner]\nAutodisconnect=3600\n[DEBUG]\nLOGVERBOSE=1\n")
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen", VORLICK_REGISTRY_DIR=self.dir,
                        TMPDIR=self.dir)
        self.terminal = None
        self.kills = 0
        self.stopped = False
        self.read_codes = set()
        threading.Thread(target=self.follow_log, daemon=True).start()
        self.start_terminal()
        if not self.host_out.find("identification", 30):
            raise SystemExit(f"delivery_bench: the terminal did not identify itself ({self.dir})")

    def start_terminal(self):
        log = open(os.path.join(self.dir, "terminal.out"), "ab")
        self.terminal = subprocess.Popen([os.path.join(self.dir, "vorlick"), "restarted"],
                                         cwd=self.dir, env=self.env, stdout=log,
                                         stderr=subprocess.STDOUT)

    def kill_terminal(self):
        self.terminal.send_signal(signal.SIGKILL)
        self.terminal.wait()
        self.kills += 1
        self.start_terminal()

    def received(self):
        return [code for _, code in self.arrivals()]

    def arrivals(self):
        """(time, code) of each barcode the host printed, the terminal's
        classification prefix ("K" and the length) removed."""
        out = []
        for t, line in self.host_out.snapshot():
            m = re.search(r'barcode: "([A-Z0-9]+)"', line)
            if m:
                code = m.group(1)
                c = re.match(r"K(\d\d)(.*)$", code)
                if c and int(c.group(1)) == len(c.group(2)):
                    code = c.group(2)
                out.append((t, code))
        return out

    def follow_log(self):
        """Follows the terminal's log across its rotations (to .1) and
        keeps the codes it logged as read."""
        path = os.path.join(self.dir, "vorlick.err.txt")
        offset, inode, rest = 0, None, b""
        rx = re.compile(rb"CallBack Barcode, ReadCode:([A-Z0-9]+),")
        while not self.stopped:
            try:
                st = os.stat(path)
            except OSError:
                time.sleep(0.02)
                continue
            if inode is not None and st.st_ino != inode:
                # Rotated: the rest of the old file is in .1.
                try:
                    with open(path + ".1", "rb") as f:
                        f.seek(offset)
                        rest += f.read()
                except OSError:
                    pass
                offset = 0
            inode = st.st_ino
            with open(path, "rb") as f:
                f.seek(offset)
                data = f.read()
            offset += len(data)
            rest += data
            cut = rest.rfind(b"\n") + 1
            for m in rx.finditer(rest[:cut]):
                self.read_codes.add(m.group(1).decode())
            rest = rest[cut:]
            time.sleep(0.02)

    def read_by_terminal(self):
        return set(self.read_codes)

    def breaks(self):
        if not self.proxy_out:
            return 0
        return sum(1 for _, l in self.proxy_out.snapshot() if l.startswith("break "))

    def close(self):
        self.stopped = True
        for p in [self.terminal] + self.procs[::-1]:
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        if not self.args.keep:
            shutil.rmtree(self.dir, ignore_errors=True)


def scan_writer(run, codes, rate, times):
    """Writes the codes into the FIFO at RATE a second; a FIFO whose reader
    was killed is opened again (that waits for the next terminal)."""
    interval = 1.0 / rate
    fd = None
    next_at = time.monotonic()
    for code in codes:
        while True:
            try:
                if fd is None:
                    fd = os.open(run.fifo, os.O_WRONLY)
                now = time.monotonic()
                if next_at > now:
                    time.sleep(next_at - now)
                times[code] = time.monotonic()
                os.write(fd, (code + "\n").encode())
                break
            except BrokenPipeError:
                os.close(fd)
                fd = None
        next_at += interval
    return fd


def measure(args, mode):
    run = Run(args, mode, direct=False)
    try:
        prefix = "P" if mode == "plain" else "A"
        codes = [f"{prefix}{i:06d}" for i in range(args.scans)]
        times = {}
        kill_at = sorted(random.Random(args.seed + 7).uniform(1, args.scans / args.rate)
                         for _ in range(args.kills))
        done = threading.Event()
        fd_holder = []

        def writer():
            fd_holder.append(scan_writer(run, codes, args.rate, times))
            done.set()

        threading.Thread(target=writer, daemon=True).start()
        start = time.monotonic()
        last_report = start
        while not done.is_set():
            now = time.monotonic()
            if kill_at and now - start >= kill_at[0]:
                kill_at.pop(0)
                run.kill_terminal()
            if now - last_report >= 5:
                last_report = now
                say(f"  {mode}: {len(times)}/{args.scans} scans sent, {len(run.received())} "
                    f"received, {run.breaks()} breaks, {run.kills} kills")
            time.sleep(0.02)
        breaks_sending = run.breaks()
        # Until everything is in, or nothing more comes for 20 s.
        last, quiet_since = -1, time.monotonic()
        while time.monotonic() - quiet_since < 20:
            n = len(run.received())
            if n != last:
                last, quiet_since = n, time.monotonic()
            if len(set(run.received())) >= args.scans:
                break
            time.sleep(0.2)
        if fd_holder and fd_holder[0] is not None:
            os.close(fd_holder[0])
        received = run.received()
        read = set(run.read_by_terminal())
        unique = set(received)
        result = {
            "sent": args.scans,
            "read": len(read),
            "received": len(received),
            "lost": sum(1 for c in codes if c not in unique),
            "lost of read": sum(1 for c in read if c not in unique),
            "duplicated": len(received) - len(unique),
            "out of order": sum(1 for a, b in zip(received, received[1:]) if a > b),
            "breaks": breaks_sending,
            "kills": run.kills,
        }
        return result
    finally:
        run.close()


def latency(args, modes):
    """Scan to host for each mode, the modes' terminals running side by
    side and taking turns scan by scan, so that both see the same load."""
    runs = {m: Run(args, m, direct=True) for m in modes}
    try:
        fds = {m: os.open(runs[m].fifo, os.O_WRONLY) for m in modes}
        sent = {m: {} for m in modes}
        for i in range(args.latency):
            for m in modes:
                code = f"{'L' if m == 'plain' else 'M'}{i:06d}"
                sent[m][code] = time.monotonic()
                os.write(fds[m], (code + "\n").encode())
                time.sleep(0.1)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and any(
                len(set(runs[m].received())) < args.latency for m in modes):
            time.sleep(0.1)
        out = {}
        for m in modes:
            os.close(fds[m])
            arrived = {}
            for t, code in runs[m].arrivals():
                arrived.setdefault(code, t)
            ms = sorted((arrived[c] - t) * 1000 for c, t in sent[m].items() if c in arrived)
            out[m] = (statistics.median(ms), ms[max(0, int(len(ms) * 0.9) - 1)], len(ms)) if ms else None
        return out
    finally:
        for r in runs.values():
            r.close()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--scans", type=int, default=300)
    p.add_argument("--rate", type=float, default=10)
    p.add_argument("--in-flight", type=int, default=30)
    p.add_argument("--break-every", type=float, nargs=2, default=(1.0, 3.0), metavar=("MIN", "MAX"))
    p.add_argument("--kills", type=int, default=0)
    p.add_argument("--modes", default="plain,acknowledged")
    p.add_argument("--latency", type=int, default=0)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--keep", action="store_true", help="keep the terminal folders")
    args = p.parse_args()
    modes = args.modes.split(",")
    if any(m not in ("plain", "acknowledged") for m in modes) or args.scans < 1 or args.rate <= 0:
        p.error("--modes takes plain and/or acknowledged; --scans and --rate must be positive")
    for f in ("src/core/terminal/vorlick", "tools/adapters/readersymbol.so",
              "tools/vorlick-host/vorlick-host"):
        if not os.path.exists(os.path.join(args.build, f)):
            p.error(f"{f} is missing in {args.build}: build first (scripts/build)")
    results = {}
    for mode in modes:
        say(f"{mode}: {args.scans} scans at {args.rate}/s, {args.in_flight} ms in flight, "
            f"breaks every {args.break_every[0]}-{args.break_every[1]} s, {args.kills} kills")
        results[mode] = measure(args, mode)
    keys = list(next(iter(results.values())).keys())
    print(f"{'':14}" + "".join(f"{m:>14}" for m in modes))
    for k in keys:
        print(f"{k:14}" + "".join(f"{results[m][k]:>14}" for m in modes))
    if args.latency:
        lat = latency(args, modes)
        for m in modes:
            if lat[m]:
                print(f"scan to host, {m}: median {lat[m][0]:.2f} ms, p90 {lat[m][1]:.2f} ms "
                      f"({lat[m][2]} scans)")
        if all(lat.get(m) for m in ("plain", "acknowledged")):
            print(f"acknowledged / plain, median: {lat['acknowledged'][0] / lat['plain'][0]:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
