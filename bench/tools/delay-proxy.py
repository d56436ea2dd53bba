#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that holds every chunk it receives for a fixed delay before passing it on,
in both directions, so that a loopback server behaves as if it were far away (this kernel has no netem).

    delay-proxy.py LISTEN_PORT TARGET_PORT [DELAY_MS]     (DELAY_MS defaults to 25, one way)

A round trip through it therefore takes twice DELAY_MS. Chunks keep their order; bandwidth is not
limited. It serves until killed (SIGTERM/SIGINT) and only ever connects to 127.0.0.1."""
import asyncio
import signal
import sys

HOST = "127.0.0.1"


async def pipe(reader, writer, delay):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def send():
        while True:
            due, data = await queue.get()
            if data is None:
                break
            pause = due - loop.time()
            if pause > 0:
                await asyncio.sleep(pause)
            writer.write(data)
            await writer.drain()
        if writer.can_write_eof():
            writer.write_eof()

    sender = asyncio.create_task(send())
    try:
        while True:
            data = await reader.read(256 * 1024)
            if not data:
                break
            queue.put_nowait((loop.time() + delay, data))
    except (ConnectionError, OSError):
        pass
    queue.put_nowait((loop.time() + delay, None))
    try:
        await sender
    except (ConnectionError, OSError):
        pass


async def relay(client_reader, client_writer, target_port, delay):
    try:
        server_reader, server_writer = await asyncio.open_connection(HOST, target_port)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(pipe(client_reader, server_writer, delay), pipe(server_reader, client_writer, delay))
    for writer in (client_writer, server_writer):
        writer.close()


async def main():
    listen_port, target_port = int(sys.argv[1]), int(sys.argv[2])
    delay = (float(sys.argv[3]) if len(sys.argv) > 3 else 25.0) / 1000.0
    server = await asyncio.start_server(lambda r, w: relay(r, w, target_port, delay), HOST, listen_port)
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        asyncio.get_running_loop().add_signal_handler(sig, stop.set)
    async with server:
        await stop.wait()


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    asyncio.run(main())
