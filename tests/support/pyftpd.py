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
    a = p.parse_args()

    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    authorizer = DummyAuthorizer()
    authorizer.add_user(a.user, a.password, a.root, perm="elradfmwMT")

    start = a.start

    class Handler(FTPHandler):
        # Names that are not UTF-8 are listed and taken back as their bytes,
        # and replies that name them carry them the same way.
        unicode_errors = "surrogateescape"

        def push(self, s):
            super(FTPHandler, self).push(s.encode("utf8", self.unicode_errors))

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
