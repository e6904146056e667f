"""A downstream system built on python-hl7's asyncio MLLP server.

usage: py_downstream.py OUTDIR [CERT KEY]

Listens on 127.0.0.1 (with TLS when CERT and KEY are given), prints "port N",
writes each message it receives to OUTDIR/<n>.hl7 as received, and answers it
with python-hl7's own ACK. Runs until standard input closes.
"""
import asyncio
import os
import ssl
import sys

import hl7
from hl7.mllp import start_hl7_server


async def main(outdir, tls):
    count = 0

    async def on_connection(reader, writer):
        nonlocal count
        try:
            while not writer.is_closing():
                block = await reader.readblock()
                count += 1
                with open(os.path.join(outdir, "%04d.hl7" % count), "wb") as f:
                    f.write(block)
                message = hl7.parse(block.decode("utf-8"))
                writer.writemessage(message.create_ack())
                await writer.drain()
        except asyncio.IncompleteReadError:
            pass
        finally:
            writer.close()

    context = None
    if tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(tls[0], tls[1])
    server = await start_hl7_server(on_connection, "127.0.0.1", 0, ssl=context, encoding="utf-8")
    print("port %d" % server.sockets[0].getsockname()[1], flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    server.close()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], sys.argv[2:4]))
