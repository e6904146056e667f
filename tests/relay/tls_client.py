"""An MLLP sender over TLS, on Python's ssl module.

usage: tls_client.py PORT CA MESSAGE_FILE [CERT KEY]

Connects to 127.0.0.1:PORT, verifies the server's certificate against CA and
its address, presents CERT and KEY when given, sends the message framed and
prints the reply's message. Exit status 3 when the handshake or the exchange
fails, with the reason on standard error.
"""
import socket
import ssl
import sys


def main(port, ca, path, cert=None, key=None):
    with open(path, "rb") as f:
        message = f.read()
    context = ssl.create_default_context(cafile=ca)
    if cert:
        context.load_cert_chain(cert, key)
    try:
        with socket.create_connection(("127.0.0.1", int(port)), timeout=10) as raw:
            with context.wrap_socket(raw, server_hostname="127.0.0.1") as s:
                s.sendall(b"\x0b" + message + b"\x1c\r")
                reply = b""
                while not reply.endswith(b"\x1c\r"):
                    chunk = s.recv(65536)
                    if not chunk:
                        raise ConnectionError("closed without a reply")
                    reply += chunk
    except (OSError, ssl.SSLError) as e:
        print("failed: %s" % e, file=sys.stderr)
        return 3
    sys.stdout.buffer.write(reply[1:-2])
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
