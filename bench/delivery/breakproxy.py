#!/usr/bin/env python3
"""A TCP proxy on the loopback that breaks its connections at random.

Between a terminal and its host: every byte is held for IN_FLIGHT ms before it
is passed on (as on a slow radio link), and every BREAK_MIN to BREAK_MAX
seconds the connection that carries traffic is cut and what it still holds in
flight is thrown away, as in a Wi-Fi dead spot or a host that restarts.

    breakproxy.py --listen PORT --to HOST:PORT [--in-flight MS]
                  [--break-every MIN MAX] [--seed N] [--no-breaks]

Prints "listening on N" once it listens, then one line per break
("break N: dropped A bytes to the host, B to the terminal"). Used by the
delivery benchmark and by tests; stdlib only.
"""
import argparse
import asyncio
import random
import sys
import time


class Link:
    """One proxied connection: two directions with bytes in flight."""

    def __init__(self, proxy, reader, writer, up_reader, up_writer):
        self.proxy = proxy
        self.alive = True
        self.writers = (writer, up_writer)
        self.held = {"up": [], "down": []}  # (due, bytes)
        self.tasks = [
            asyncio.ensure_future(self.pump(reader, up_writer, "up")),
            asyncio.ensure_future(self.pump(up_reader, writer, "down")),
        ]

    async def pump(self, reader, writer, direction):
        delay = self.proxy.in_flight / 1000.0
        queue = self.held[direction]
        sender = asyncio.ensure_future(self.send(writer, queue))
        try:
            while self.alive:
                data = await reader.read(65536)
                if not data:
                    break
                queue.append((time.monotonic() + delay, data))
                self.proxy.bytes[direction] += len(data)
        except (ConnectionError, OSError):
            pass
        # The side that closed: what is still in flight goes on, then the
        # other side is closed too (an orderly close is no break).
        while self.alive and queue:
            await asyncio.sleep(0.001)
        sender.cancel()
        self.close()

    async def send(self, writer, queue):
        try:
            while True:
                if queue and queue[0][0] <= time.monotonic():
                    writer.write(queue.pop(0)[1])
                    await writer.drain()
                else:
                    await asyncio.sleep(0.001)
        except (ConnectionError, OSError, asyncio.CancelledError):
            pass

    def cut(self):
        dropped = (sum(len(b) for _, b in self.held["up"]), sum(len(b) for _, b in self.held["down"]))
        self.held["up"].clear()
        self.held["down"].clear()
        for w in self.writers:
            try:
                # Reset, not a close: nothing more goes either way.
                sock = w.get_extra_info("socket")
                if sock is not None:
                    import socket
                    import struct
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                w.close()
            except OSError:
                pass
        self.alive = False
        return dropped

    def close(self):
        if not self.alive:
            return
        self.alive = False
        for w in self.writers:
            try:
                w.close()
            except OSError:
                pass


class Proxy:
    def __init__(self, args):
        self.host, port = args.to.rsplit(":", 1)
        self.port = int(port)
        self.in_flight = args.in_flight
        self.links = []
        self.breaks = 0
        self.bytes = {"up": 0, "down": 0}
        self.args = args

    async def accept(self, reader, writer):
        try:
            up_reader, up_writer = await asyncio.open_connection(self.host, self.port)
        except OSError:
            writer.close()
            return
        self.links.append(Link(self, reader, writer, up_reader, up_writer))

    async def breaker(self):
        rnd = random.Random(self.args.seed)
        lo, hi = self.args.break_every
        while True:
            await asyncio.sleep(rnd.uniform(lo, hi))
            alive = [l for l in self.links if l.alive]
            self.links = alive
            if not alive:
                continue
            for link in alive:
                up, down = link.cut()
                self.breaks += 1
                print(f"break {self.breaks}: dropped {up} bytes to the host, {down} to the terminal",
                      flush=True)
            self.links = []

    async def main(self):
        server = await asyncio.start_server(self.accept, "127.0.0.1", self.args.listen)
        print(f"listening on {server.sockets[0].getsockname()[1]}", flush=True)
        if not self.args.no_breaks:
            asyncio.ensure_future(self.breaker())
        async with server:
            await server.serve_forever()


def main():
    p = argparse.ArgumentParser(description="TCP proxy that breaks its connections at random")
    p.add_argument("--listen", type=int, default=0, help="port to listen on (0: a free one)")
    p.add_argument("--to", required=True, help="HOST:PORT to pass the connections to")
    p.add_argument("--in-flight", type=int, default=30, help="ms each byte is held (default 30)")
    p.add_argument("--break-every", type=float, nargs=2, default=(1.0, 3.0), metavar=("MIN", "MAX"),
                   help="seconds between breaks (default 1 3)")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--no-breaks", action="store_true")
    args = p.parse_args()
    if ":" not in args.to:
        p.error("--to needs HOST:PORT")
    try:
        asyncio.run(Proxy(args).main())
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
