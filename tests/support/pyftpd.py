"""A pyftpdlib server for the tests: one user serving one folder on 127.0.0.1.

Prints "PORT <n>" once it listens, then serves until it is terminated.
With --rate the data connections move at most that many bytes a second each
way (a slow server); with --commands every command received is appended to
that file, one line each, as it arrives; with --stall a CWD into a folder of
that name is never answered (a server that stalls); with --max-per-ip a
further connection from an address that has that many is refused with 421;
with --no-rest the server has no REST command and FEAT does not list REST
STREAM; with --refuse-prot (over TLS) PROT P is refused and the data connections
stay in clear; with --transfers each STOR, APPE and RETR is logged to that file
with its connection as it starts and as it ends ("<seconds> <connection>
START|END <command> <path>"); with --delay-ms every reply leaves that many
milliseconds late, on a thread per connection (a distant server); with
--no-mfmt the server has no MFMT (FEAT does not list it), so a file's time
cannot be set; with --listings each MLSD, LIST and NLST is logged to that
file with its connection and the folder it lists ("<connection> <command>
<folder>"); with --no-rename-over RNTO onto a file that exists is refused
(a server that cannot rename over a file).
"""
import argparse
import logging
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer, ThreadedFTPServer


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--start", default="/", help="folder the session starts in")
    p.add_argument("--certfile", help="serve only over TLS with this certificate")
    p.add_argument("--keyfile")
    p.add_argument("--port", type=int, default=0, help="0: any free port")
    p.add_argument("--rate", type=int, default=0, help="bytes per second on data connections")
    p.add_argument("--commands", default="", help="file that receives every command")
    p.add_argument("--stall", default="", help="name of a folder whose CWD is never answered")
    p.add_argument("--no-rest", action="store_true", help="no REST: transfers cannot restart")
    p.add_argument("--max-per-ip", type=int, default=0, help="connections taken from one address (0: any)")
    p.add_argument("--refuse-prot", action="store_true", help="TLS on the control connection only")
    p.add_argument("--transfers", default="", help="file that receives each transfer's start and end")
    p.add_argument("--delay-ms", type=int, default=0, help="every reply this late, a thread per connection")
    p.add_argument("--no-mfmt", action="store_true", help="no MFMT: times cannot be set")
    p.add_argument("--listings", default="", help="file that receives each listing with its connection")
    p.add_argument("--no-rename-over", action="store_true", help="RNTO onto an existing file refused")
    p.add_argument("--password-file", default="", help="the password is what this file holds, not --password")
    a = p.parse_args()
    if a.password_file:
        with open(a.password_file) as f:
            a.password = f.read()

    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    authorizer = DummyAuthorizer()
    authorizer.add_user(a.user, a.password, a.root, perm="elradfmwMT")

    start = a.start

    commands = open(a.commands, "a", buffering=1) if a.commands else None
    transfers = open(a.transfers, "a", buffering=1) if a.transfers else None
    listings = open(a.listings, "a", buffering=1) if a.listings else None
    transfers_lock = threading.Lock()

    base = FTPHandler
    if a.certfile:
        from pyftpdlib.handlers import TLS_FTPHandler
        base = TLS_FTPHandler
        base.certfile = a.certfile
        base.keyfile = a.keyfile
        base.tls_control_required = True
        base.tls_data_required = not a.refuse_prot

    class Handler(base):
        # Names that are not UTF-8 are listed and taken back as their bytes,
        # and replies that name them carry them the same way.
        unicode_errors = "surrogateescape"

        def push(self, s):
            super(FTPHandler, self).push(s.encode("utf8", self.unicode_errors))

        moving = None

        def on_login(self, username):
            if start != "/":
                self.fs.cwd = start

        def note_transfer(self, what, cmd, path):
            with transfers_lock:
                transfers.write("%.6f %d %s %s %s\n" % (time.monotonic(), id(self), what, cmd, path))

        def transfer_ended(self, *args):
            if transfers and self.moving:
                self.note_transfer("END", *self.moving)
                self.moving = None

        on_file_sent = on_file_received = transfer_ended
        on_incomplete_file_sent = on_incomplete_file_received = transfer_ended
        on_disconnect = transfer_ended

        def respond(self, resp, logfun=None):
            if a.delay_ms:
                time.sleep(a.delay_ms / 1000.0)
            if logfun is None:
                super().respond(resp)
            else:
                super().respond(resp, logfun)

        def pre_process_command(self, line, cmd, arg):
            if commands:
                commands.write(cmd + "\n")
            if transfers:
                # A transfer refused before it began ends at the next command.
                self.transfer_ended()
                if cmd in ("STOR", "APPE", "RETR"):
                    self.moving = (cmd, self.fs.ftpnorm(arg))
                    self.note_transfer("START", *self.moving)
            if listings and cmd in ("MLSD", "LIST", "NLST"):
                with transfers_lock:
                    listings.write("%d %s %s\n" % (id(self), cmd, self.fs.ftpnorm(arg or "")))
            if a.stall and cmd == "CWD" and arg.rstrip("/").endswith("/" + a.stall):
                return
            super().pre_process_command(line, cmd, arg)

    dropped = ({"REST"} if a.no_rest else set()) | ({"MFMT"} if a.no_mfmt else set())
    if dropped:
        Handler.proto_cmds = {k: v for k, v in base.proto_cmds.items() if k not in dropped}
    if a.refuse_prot:
        def ftp_PROT(self, line):
            self.respond("536 PROT %s not supported here, data connections stay in clear." % line.upper())

        Handler.ftp_PROT = ftp_PROT

    if a.no_rename_over:
        def ftp_RNTO(self, path):
            if self.fs.lexists(path):
                self.respond("550 Will not rename over an existing file.")
                self._rnfr = None
                return
            return base.ftp_RNTO(self, path)

        Handler.ftp_RNTO = ftp_RNTO

    if a.rate > 0:
        class Throttled(ThrottledDTPHandler):
            read_limit = a.rate
            write_limit = a.rate

        Handler.dtp_handler = Throttled

    Handler.authorizer = authorizer
    Handler.auth_failed_timeout = 0.05  # refused log-ins answer at once
    server = (ThreadedFTPServer if a.delay_ms else FTPServer)(("127.0.0.1", a.port), Handler)
    server.max_cons_per_ip = a.max_per_ip
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
