"""A TCP proxy on 127.0.0.1 that sends each connection it takes to a port
of a list, in order: the Nth connection goes to the Nth port, and those
past the end of the list to its first. For a server that answers one
connection as someone else would (another SSH host key). Run with
/usr/bin/python3; writes its port to --port-file once it listens and a
line for each connection to --log.
"""

import argparse
import asyncio
import os

p = argparse.ArgumentParser()
p.add_argument("--targets", required=True, help="ports, comma-separated")
p.add_argument("--port-file", required=True)
p.add_argument("--log", default="")
ARGS = p.parse_args()
TARGETS = [int(t) for t in ARGS.targets.split(",")]
COUNT = {"n": 0}


def log(line):
    if ARGS.log:
        with open(ARGS.log, "a") as f:
            f.write(line + "\n")


async def pipe(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


async def handle(reader, writer):
    n = COUNT["n"]
    COUNT["n"] += 1
    port = TARGETS[n] if n < len(TARGETS) else TARGETS[0]
    log("connection %d to %d" % (n + 1, port))
    try:
        up_reader, up_writer = await asyncio.open_connection("127.0.0.1", port)
    except OSError:
        writer.close()
        return
    await asyncio.gather(pipe(reader, up_writer), pipe(up_reader, writer))


async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    tmp = ARGS.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.sockets[0].getsockname()[1]))
    os.rename(tmp, ARGS.port_file)
    async with server:
        await server.serve_forever()


try:
    asyncio.run(main())
except KeyboardInterrupt:
    pass
