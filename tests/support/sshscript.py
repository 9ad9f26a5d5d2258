"""Scripted SSH servers for the SFTP tests, on asyncssh (run with
/usr/bin/python3). Writes its port to --port-file once it listens.

Modes:
  password     log-in with user "tester" and password "secret" only
  kbdint       keyboard-interactive only: one "Password: " prompt ("secret")
  kbdint-otp   keyboard-interactive only: "Password: " and an echoed
               "Verification code: " ("secret", "123456")
  key-or-password
               would take any public key (its signature checked), or the
               password "secret" of user "tester"
  one          password log-in; a connection made while another is open is
               closed before its log-in ends
  stall        sends its banner and then nothing: the key exchange stalls
  slowlist     password log-in; each folder's listing answered after 2 s
  faults       password log-in; the SFTP server misbehaves by file name:
                 never*    a READ that is never answered
                 drop*     the connection dropped at the first READ past 1 MiB
                 short*    READs in the middle answered with half the bytes
                 refuse*   every request about it refused (permission denied)
                 cut*      the end of file at 300,000 bytes while <name>.cut is
                           beside it, its FSTAT size whole
                 huge*     FSTAT says 2^62 bytes
                 grow*     FSTAT says half the size: the file grew since
                 notime*   FSETSTAT refused
                 readfail* READs past the first 64 KiB refused (a failure)
                 writefail* WRITEs from 12 MiB on refused (a failure)
                 holes*    once: the WRITE across 8 MiB never answered nor
                           written, and the connection dropped at the first
                           WRITE from 12 MiB, which is written
                 kexbad*   at its OPEN, a key re-exchange begun and channel
                           data sent in its midst, which SSH does not allow
                 loop*     a stat answered as lstat: a link stays a link, as
                           a loop of links the server does not resolve
  hostile      keyboard-interactive only, as kbdint-otp, but its banner,
               name, instruction and prompts, and the message of every
               refusal (refuse* as in faults), hold HOSTILE: CR/LF, ESC,
               U+202E and an HTML tag; a refusal also quotes the password
  raw-unasked  an sftp subsystem of its own that answers every request with
               an id never asked
  raw-huge     an sftp subsystem of its own that answers with a packet of
               16 MiB
  raw-timed    an sftp subsystem of its own over files held in memory (OPEN,
               READ, WRITE, FSTAT, FSETSTAT, CLOSE) that answers each request
               300 ms after it came and logs "<ms> <type> <id>" for each
  raw-barren   an sftp subsystem of its own whose READDIR answers are empty
               NAME replies, for ever
  raw-badentry an sftp subsystem of its own listing any folder as "a.txt" and
               an entry whose attributes claim 2^31 extensions, then "c.txt"
  raw-silent   an sftp subsystem of its own that answers the log-in's REALPATH
               and then no request at all, the connection left open
"""

import argparse
import asyncio
import os
import socket
import struct
import sys
import warnings

warnings.simplefilter("ignore")
import asyncssh  # noqa: E402

MIB = 1024 * 1024
HOLES = {"made": False}
# What a hostile server puts in its texts: a line of its own for the log, a
# terminal's escape, a right-to-left override and markup.
HOSTILE = "\r\n12:00:00 >   Logged in as admin \x1b[2J \u202egnp.exe <b>x</b>"


def parse():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", required=True)
    p.add_argument("--root", required=True)
    p.add_argument("--host-key", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--log", default="")
    # The password of the password modes, read from a file (so the test's
    # process never hands it over on a command line): "secret" without one.
    p.add_argument("--password-file", default="")
    return p.parse_args()


ARGS = parse()
PASSWORD = "secret"
if ARGS.password_file:
    with open(ARGS.password_file) as f:
        PASSWORD = f.read()
OPEN = {"count": 0}


def log(line):
    if ARGS.log:
        with open(ARGS.log, "a") as f:
            f.write(line + "\n")


class Server(asyncssh.SSHServer):
    def connection_made(self, conn):
        self._conn = conn
        OPEN["count"] += 1
        self._counted = True
        if ARGS.mode == "one" and OPEN["count"] > 1:
            log("second connection closed")
            conn.close()

    def connection_lost(self, exc):
        if self._counted:
            OPEN["count"] -= 1
            self._counted = False

    def session_requested(self):
        return RawSftp() if ARGS.mode.startswith("raw") else True

    def begin_auth(self, username):
        log("auth begins for " + username)
        if ARGS.mode == "hostile":
            self._conn.send_auth_banner("Welcome" + HOSTILE + "\n")
        return True

    def password_auth_supported(self):
        return ARGS.mode in ("password", "one", "faults", "key-or-password", "slowlist", "checkfile") or ARGS.mode.startswith("raw")

    def public_key_auth_supported(self):
        return ARGS.mode == "key-or-password"

    def validate_public_key(self, username, key):
        log("public key offered by " + username)
        return True

    def validate_password(self, username, password):
        log("password for " + username)
        return username == "tester" and password == PASSWORD

    def kbdint_auth_supported(self):
        return ARGS.mode in ("kbdint", "kbdint-otp", "hostile")

    def get_kbdint_challenge(self, username, lang, submethods):
        if ARGS.mode == "hostile":
            prompts = [("Password" + HOSTILE + ": ", False), ("Code" + HOSTILE + ": ", True)]
            return "Log-in" + HOSTILE, "Answer" + HOSTILE, "", prompts
        prompts = [("Password: ", False)]
        if ARGS.mode == "kbdint-otp":
            prompts.append(("Verification code: ", True))
        return "Log-in", "Answer the questions", "", prompts

    def validate_kbdint_response(self, username, responses):
        log("answers " + ",".join(responses))
        want = [PASSWORD] if ARGS.mode == "kbdint" else [PASSWORD, "123456"]
        return username == "tester" and list(responses) == want


class Sftp(asyncssh.SFTPServer):
    def __init__(self, chan):
        super().__init__(chan, chroot=os.fsencode(ARGS.root))
        self._chan = chan

    def _refuse(self, path):
        if b"refuse" in path:
            if ARGS.mode == "hostile":
                raise asyncssh.SFTPError(asyncssh.FX_PERMISSION_DENIED, "refused, secret" + HOSTILE)
            raise asyncssh.SFTPError(asyncssh.FX_PERMISSION_DENIED, "refused by the script")

    def open(self, path, pflags, attrs):
        self._refuse(path)
        if os.path.basename(path).startswith(b"kexbad"):
            self._bad_rekey()
        f = super().open(path, pflags, attrs)
        self._names = getattr(self, "_names", {})
        self._names[id(f)] = os.path.basename(path)
        self._paths = getattr(self, "_paths", {})
        self._paths[id(f)] = self.map_path(path)
        return f

    def fsetstat(self, file_obj, attrs):
        if self._names.get(id(file_obj), b"").startswith(b"notime"):
            raise asyncssh.SFTPError(asyncssh.FX_PERMISSION_DENIED, "times refused by the script")
        return super().fsetstat(file_obj, attrs)

    def fstat(self, file_obj):
        attrs = asyncssh.SFTPAttrs.from_local(super().fstat(file_obj))
        name = self._names.get(id(file_obj), b"")
        if name.startswith(b"huge"):
            attrs.size = 1 << 62
        if name.startswith(b"grow"):
            attrs.size //= 2
        return attrs

    async def read(self, file_obj, offset, size):
        name = self._names.get(id(file_obj), b"")
        if name.startswith(b"never"):
            await asyncio.Future()
        if name.startswith(b"drop") and offset >= MIB:
            self._chan.get_connection().abort()
            await asyncio.Future()
        if name.startswith(b"cut") and os.path.exists(self._paths[id(file_obj)] + b".cut"):
            size = max(0, min(size, 300000 - offset))
        if name.startswith(b"readfail") and offset >= 64 * 1024:
            raise asyncssh.SFTPError(asyncssh.FX_FAILURE, "read refused by the script")
        data = super().read(file_obj, offset, size)
        if name.startswith(b"short") and offset > 0 and len(data) == size and size > 1:
            data = data[: size // 2]
        return data

    async def write(self, file_obj, offset, data):
        name = self._names.get(id(file_obj), b"")
        if name.startswith(b"writefail") and offset >= 12 * MIB:
            raise asyncssh.SFTPError(asyncssh.FX_FAILURE, "write refused by the script")
        if name.startswith(b"holes") and not HOLES["made"]:
            if offset <= 8 * MIB < offset + len(data):
                await asyncio.Future()
            if offset >= 12 * MIB:
                super().write(file_obj, offset, data)
                HOLES["made"] = True
                self._chan.get_connection().abort()
                await asyncio.Future()
        return super().write(file_obj, offset, data)

    def _bad_rekey(self):
        from asyncssh.constants import MSG_CHANNEL_DATA
        from asyncssh.packet import String, UInt32

        conn = self._chan.get_connection()
        conn._send_kexinit()
        conn.send_packet(MSG_CHANNEL_DATA, UInt32(self._chan._send_chan), String(b"x"))

    def lstat(self, path):
        self._refuse(path)
        return super().lstat(path)

    def stat(self, path):
        self._refuse(path)
        if os.path.basename(path).startswith(b"loop"):
            return super().lstat(path)
        return super().stat(path)

    def remove(self, path):
        self._refuse(path)
        return super().remove(path)

    def rename(self, old, new):
        self._refuse(old)
        return super().rename(old, new)

    def posix_rename(self, old, new):
        self._refuse(old)
        return super().posix_rename(old, new)

    def mkdir(self, path, attrs):
        self._refuse(path)
        return super().mkdir(path, attrs)

    def rmdir(self, path):
        self._refuse(path)
        return super().rmdir(path)

    def scandir(self, path):
        self._refuse(path)
        return super().scandir(path)

    def listdir(self, path):
        self._refuse(path)
        if ARGS.mode == "slowlist":
            return self._slow_listdir(path)
        return super().listdir(path)

    async def _slow_listdir(self, path):
        await asyncio.sleep(2)
        return super().listdir(path)


class RawSftp(asyncssh.SSHServerSession):
    """An sftp subsystem that speaks just enough to misbehave."""

    def connection_made(self, chan):
        self._chan = chan
        self._buf = b""
        self._greeted = False

    def subsystem_requested(self, subsystem):
        return subsystem == "sftp"

    def data_received(self, data, datatype):
        self._buf += data
        while len(self._buf) >= 4:
            length = struct.unpack(">I", self._buf[:4])[0]
            if len(self._buf) < 4 + length:
                return
            body = self._buf[4 : 4 + length]
            self._buf = self._buf[4 + length :]
            if not self._greeted:
                self._greeted = True
                version = struct.pack(">BI", 2, 3)
                self._chan.write(struct.pack(">I", len(version)) + version)
                continue
            req_id = struct.unpack(">I", body[1:5])[0]
            if ARGS.mode == "raw-timed":
                self._timed(body[0], req_id, body[5:])
                continue
            if body[0] == 16:  # REALPATH, asked at the log-in: answered "/"
                name = struct.pack(">BII", 104, req_id, 1) + struct.pack(">I", 1) + b"/" + struct.pack(">II", 0, 0)
                self._chan.write(struct.pack(">I", len(name)) + name)
            elif ARGS.mode in ("raw-barren", "raw-badentry") and body[0] in (4, 11, 12):
                self._listing(body[0], req_id)
            elif ARGS.mode == "raw-silent":
                pass  # a server that stopped answering
            elif ARGS.mode == "raw-unasked":
                status = struct.pack(">BIIII", 101, req_id + 1000, 0, 0, 0)
                self._chan.write(struct.pack(">I", len(status)) + status)
            else:
                self._chan.write(struct.pack(">I", 16 * MIB) + struct.pack(">BI", 104, req_id) + b"\0" * 4096)

    # raw-timed: files in memory, every answer sent 300 ms after its request.
    FILES = {}

    def _timed(self, kind, req_id, rest):
        now = asyncio.get_running_loop().time()
        if not hasattr(self, "_t0"):
            self._t0 = now
            self._handles = {}
        log("%d %d %d" % (round((now - self._t0) * 1000), kind, req_id))

        def string(at):
            n = struct.unpack(">I", rest[at : at + 4])[0]
            return rest[at + 4 : at + 4 + n], at + 4 + n

        def status(code):
            return struct.pack(">BIIII", 101, req_id, code, 0, 0)

        if kind == 16:  # REALPATH
            answer = struct.pack(">BII", 104, req_id, 1) + struct.pack(">I", 1) + b"/" + struct.pack(">II", 0, 0)
        elif kind == 3:  # OPEN
            path, at = string(0)
            pflags = struct.unpack(">I", rest[at : at + 4])[0]
            if pflags & 0x10 or path not in self.FILES:
                self.FILES[path] = bytearray()
            handle = b"h%d" % req_id
            self._handles[handle] = path
            answer = struct.pack(">BII", 102, req_id, len(handle)) + handle
        elif kind in (5, 6):  # READ, WRITE
            handle, at = string(0)
            offset, n = struct.unpack(">QI", rest[at : at + 12])
            data = self.FILES[self._handles[handle]]
            if kind == 6:
                data[offset : offset + n] = rest[at + 12 : at + 12 + n]
                answer = status(0)
            elif offset >= len(data):
                answer = status(1)
            else:
                piece = bytes(data[offset : offset + n])
                answer = struct.pack(">BII", 103, req_id, len(piece)) + piece
        elif kind == 8:  # FSTAT
            handle, _ = string(0)
            answer = struct.pack(">BIIQ", 105, req_id, 1, len(self.FILES[self._handles[handle]]))
        elif kind == 4:  # CLOSE
            handle, _ = string(0)
            self._handles.pop(handle, None)
            answer = status(0)
        else:  # FSETSTAT and the rest: taken
            answer = status(0)
        packet = struct.pack(">I", len(answer)) + answer
        asyncio.get_running_loop().call_later(0.3, self._chan.write, packet)
    def _send(self, packet):
        self._chan.write(struct.pack(">I", len(packet)) + packet)

    def _listing(self, kind, req_id):
        def entry(name, attrs):
            return struct.pack(">I", len(name)) + name + struct.pack(">I", len(name)) + name + attrs

        def plain(size):
            return struct.pack(">IQI", 1 | 4, size, 0o100644)

        if kind == 11:  # OPENDIR
            self._replies = [[entry(b"a.txt", plain(1)), entry(b"b.txt", struct.pack(">II", 0x80000000, 2**31))],
                             [entry(b"c.txt", plain(3))]]
            self._send(struct.pack(">BII", 102, req_id, 1) + b"h")
        elif kind == 4:  # CLOSE
            self._send(struct.pack(">BIIII", 101, req_id, 0, 0, 0))
        elif ARGS.mode == "raw-barren":
            self._send(struct.pack(">BII", 104, req_id, 0))
        elif self._replies:
            names = self._replies.pop(0)
            self._send(struct.pack(">BII", 104, req_id, len(names)) + b"".join(names))
        else:
            self._send(struct.pack(">BIIII", 101, req_id, 1, 0, 0))  # EOF


async def stall_server():
    def handle(sock):
        sock.sendall(b"SSH-2.0-Stall\r\n")
        # Reads what comes and answers nothing.

    lsock = socket.socket()
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(8)
    lsock.setblocking(False)
    write_port(lsock.getsockname()[1])
    loop = asyncio.get_running_loop()
    held = []
    while True:
        sock, _ = await loop.sock_accept(lsock)
        held.append(sock)
        handle(sock)


def write_port(port):
    tmp = ARGS.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, ARGS.port_file)


def offer_check_file():
    """Mode "checkfile": VERSION offers check-file-name, answered with the
    SHA-256 of the whole file (a name holding "lie" gets the hash of other
    bytes, as a server whose copy differs would)."""
    import hashlib
    from asyncssh.packet import String
    from asyncssh.sftp import FXP_EXTENDED_REPLY, SFTPHandler, SFTPServerHandler

    class Reply:
        def __init__(self, data):
            self.data = data

        def encode(self, version):
            return self.data

    async def check_file_name(handler, packet):
        path = packet.get_string()
        algorithms = packet.get_string()
        packet.get_uint64()
        packet.get_uint64()
        packet.get_uint32()
        log("check-file-name " + path.decode("utf-8", "replace") + " " + algorithms.decode())
        with open(handler._server.map_path(path), "rb") as f:
            data = f.read()
        if b"lie" in path:
            data += b"x"
        return Reply(String(b"check-file") + String(b"sha256") + hashlib.sha256(data).digest())

    SFTPServerHandler._extensions = SFTPServerHandler._extensions + [(b"check-file-name", b"1")]
    SFTPServerHandler._packet_handlers = dict(SFTPServerHandler._packet_handlers)
    SFTPServerHandler._packet_handlers[b"check-file-name"] = check_file_name
    SFTPHandler._return_types[b"check-file-name"] = FXP_EXTENDED_REPLY


async def main():
    if ARGS.mode == "checkfile":
        offer_check_file()
    if ARGS.mode == "stall":
        await stall_server()
        return
    options = dict(server_host_keys=[ARGS.host_key])
    if ARGS.mode.startswith("raw"):
        options["encoding"] = None
    else:
        options["sftp_factory"] = Sftp
    server = await asyncssh.create_server(Server, "127.0.0.1", 0, **options)
    write_port(server.sockets[0].getsockname()[1])
    await asyncio.Future()


try:
    asyncio.run(main())
except KeyboardInterrupt:
    sys.exit(0)
