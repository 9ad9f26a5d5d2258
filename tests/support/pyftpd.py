"""A pyftpdlib server for the tests: one user serving one folder on 127.0.0.1.

Prints "PORT <n>" once it listens, then serves until it is terminated.
"""
import argparse
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--start", default="/", help="folder the session starts in")
    p.add_argument("--certfile", help="serve only over TLS with this certificate")
    p.add_argument("--keyfile")
    a = p.parse_args()

    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    authorizer = DummyAuthorizer()
    authorizer.add_user(a.user, a.password, a.root, perm="elradfmwMT")

    start = a.start

    base = FTPHandler
    if a.certfile:
        from pyftpdlib.handlers import TLS_FTPHandler
        base = TLS_FTPHandler
        base.certfile = a.certfile
        base.keyfile = a.keyfile
        base.tls_control_required = True
        base.tls_data_required = True

    class Handler(base):
        def on_login(self, username):
            if start != "/":
                self.fs.cwd = start

    Handler.authorizer = authorizer
    Handler.auth_failed_timeout = 0.05  # refused log-ins answer at once
    server = FTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
