#!/usr/bin/env python3
"""A local update site for the tests: serves FOLDER on 127.0.0.1:PORT over HTTP, or over HTTPS
with --cert and --key. Usage: site_server.py FOLDER PORT [--cert CERT --key KEY]"""
import functools
import http.server
import ssl
import sys


def main():
    folder, port = sys.argv[1], int(sys.argv[2])
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    if "--cert" in sys.argv:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[sys.argv.index("--cert") + 1],
                                sys.argv[sys.argv.index("--key") + 1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
