#!/usr/bin/python3
# A small FTPS server (explicit TLS, AUTH TLS, passive mode) on 127.0.0.1 that misbehaves in ways no
# real server can be made to, for the client's tests. It prints "PORT <n>" on standard output once it
# listens, and serves until standard input closes (so it ends with the test that started it).
#
#   hostile-ftps-server.py CONFIG.json CERT.pem KEY.pem
#
# CONFIG.json is read again at every login, so a test can change the server between two runs:
#   "files":    {"a.txt": "content", "dir/b.txt": "content"}  the tree (folders follow from the paths)
#   "listing":  "normal" | "empty" (150, no data, 226) | "garbage" (random bytes) |
#               "endless" (MLSD lines without end) | "lines:N" (N file lines)
#   "stall":    null | "after-user" (USER gets no answer) | "during-list" (150, then silence)
#   "nest":     true: every folder holds a folder "d" (a tree without end)
#   "oversend": bytes RETR sends past every file's content (-1: without end)
#   "names":    extra raw file names for the root listing (e.g. with escape sequences)
# Every command received is appended to the file "commands.log" beside CONFIG.json.
import json
import os
import socket
import socketserver
import ssl
import sys
import threading
import time

CONFIG, CERT, KEY = sys.argv[1], sys.argv[2], sys.argv[3]
COMMAND_LOG = os.path.join(os.path.dirname(os.path.abspath(CONFIG)), "commands.log")
log_lock = threading.Lock()

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)


def load_config():
    with open(CONFIG) as stream:
        return json.load(stream)


def folders_of(files):
    folders = {""}
    for path in files:
        parts = path.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            folders.add("/".join(parts[:depth]))
    return folders


def normalised(cwd, argument):
    path = argument if argument.startswith("/") else cwd + "/" + argument
    parts = []
    for part in path.split("/"):
        if part in ("", "."):
            continue
        if part == "..":
            if parts:
                parts.pop()
            continue
        parts.append(part)
    return "/".join(parts)


def children(config, folder):
    """(name, is_folder, size) below one folder."""
    if config.get("nest"):
        return [("d", True, 0)]
    files = config.get("files", {})
    found = {}
    prefix = folder + "/" if folder else ""
    for path, content in files.items():
        if not path.startswith(prefix):
            continue
        rest = path[len(prefix):].split("/")
        if len(rest) > 1:
            found[rest[0]] = (rest[0], True, 0)
        else:
            found[rest[0]] = (rest[0], False, len(content.encode()))
    if folder == "":
        for name in config.get("names", []):
            found[name] = (name, False, 3)
    return sorted(found.values())


def mlsd_line(name, is_folder, size):
    kind = "dir" if is_folder else "file"
    return "type=%s;size=%d;modify=20240101120000; %s\r\n" % (kind, size, name)


def list_line(name, is_folder, size):
    mode = "drwxr-xr-x" if is_folder else "-rw-r--r--"
    return "%s 1 ftp ftp %d Jan 01 12:00 %s\r\n" % (mode, size, name)


class Session(socketserver.BaseRequestHandler):
    def setup(self):
        self.control = self.request
        self.reader = None
        self.cwd = ""
        self.passive = None
        self.config = load_config()
        self.protected = False

    def reply(self, text):
        self.control.sendall((text + "\r\n").encode("utf-8", "surrogateescape"))

    def read_line(self):
        line = self.reader.readline(65536)
        if not line:
            return None
        return line.decode("utf-8", "surrogateescape").rstrip("\r\n")

    def silent_until_closed(self):
        try:
            while self.control.recv(4096):
                pass
        except OSError:
            pass

    def handle(self):
        self.reader = self.control.makefile("rb")
        self.reply("220 hostile server ready")
        while True:
            line = self.read_line()
            if line is None:
                return
            with log_lock, open(COMMAND_LOG, "a") as stream:
                stream.write(("PASS ****" if line.upper().startswith("PASS") else line) + "\n")
            verb, _, argument = line.partition(" ")
            verb = verb.upper()
            handler = getattr(self, "do_" + verb, None)
            if handler is None:
                self.reply("502 not implemented")
                continue
            if handler(argument) == "end":
                return

    def do_AUTH(self, argument):
        self.reply("234 go ahead")
        self.control = context.wrap_socket(self.control, server_side=True)
        self.reader = self.control.makefile("rb")

    def do_USER(self, argument):
        self.config = load_config()
        if self.config.get("stall") == "after-user":
            self.silent_until_closed()
            return "end"
        self.reply("331 password please")

    def do_PASS(self, argument):
        self.reply("230 logged in")

    def do_PBSZ(self, argument):
        self.reply("200 PBSZ=0")

    def do_PROT(self, argument):
        self.protected = argument.strip().upper() == "P"
        self.reply("200 protection set")

    def do_PWD(self, argument):
        self.reply('257 "/%s"' % self.cwd)

    def do_CWD(self, argument):
        target = normalised(self.cwd, argument)
        if self.config.get("nest") and all(part == "d" for part in target.split("/") if part):
            self.cwd = target
            self.reply("250 ok")
        elif target in folders_of(self.config.get("files", {})):
            self.cwd = target
            self.reply("250 ok")
        else:
            self.reply("550 no such folder")

    def do_TYPE(self, argument):
        self.reply("200 type set")

    def do_NOOP(self, argument):
        self.reply("200 ok")

    def do_REST(self, argument):
        self.reply("350 restarting")

    def do_ABOR(self, argument):
        self.reply("226 aborted")

    def do_QUIT(self, argument):
        self.reply("221 bye")
        return "end"

    def do_PASV(self, argument):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(30)
        self.passive = listener
        port = listener.getsockname()[1]
        self.reply("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (port // 256, port % 256))

    def data_connection(self):
        listener, self.passive = self.passive, None
        connection, _ = listener.accept()
        listener.close()
        if self.protected:
            connection = context.wrap_socket(connection, server_side=True)
        return connection

    def send_data(self, chunks):
        self.reply("150 here it comes")
        connection = self.data_connection()
        try:
            for chunk in chunks:
                connection.sendall(chunk)
            if isinstance(connection, ssl.SSLSocket):
                try:
                    connection = connection.unwrap()
                except (OSError, ssl.SSLError):
                    pass
        except OSError:
            self.reply("426 connection closed; transfer aborted")
            return
        finally:
            connection.close()
        self.reply("226 done")

    def listing_chunks(self, folder, line_of):
        mode = self.config.get("listing", "normal")
        if mode == "empty":
            return
        if mode == "garbage":
            yield bytes((index * 7919 + 13) % 251 for index in range(4096))
            return
        if mode == "endless":
            index = 0
            while True:
                yield "".join(line_of("f%09d" % (index + k), False, 1) for k in range(500)).encode()
                index += 500
        if mode.startswith("lines:"):
            count = int(mode.split(":")[1])
            for first in range(0, count, 500):
                yield "".join(line_of("f%09d" % k, False, 1)
                              for k in range(first, min(count, first + 500))).encode()
            return
        for name, is_folder, size in children(self.config, folder):
            yield line_of(name, is_folder, size).encode("utf-8", "surrogateescape")

    def listing(self, argument, line_of):
        words = [word for word in argument.split(" ") if word and not word.startswith("-")]
        folder = normalised(self.cwd, words[0]) if words else self.cwd
        if self.config.get("stall") == "during-list":
            self.reply("150 here it comes")
            connection = self.data_connection()
            self.silent_until_closed()
            connection.close()
            return "end"
        self.send_data(self.listing_chunks(folder, line_of))

    def do_MLSD(self, argument):
        return self.listing(argument, mlsd_line)

    def do_LIST(self, argument):
        return self.listing(argument, list_line)

    def do_NLST(self, argument):
        return self.listing(argument, lambda name, is_folder, size: name + "\r\n")

    def file_content(self, argument):
        return self.config.get("files", {}).get(normalised(self.cwd, argument))

    def do_SIZE(self, argument):
        content = self.file_content(argument)
        if content is None:
            self.reply("550 no such file")
        else:
            self.reply("213 %d" % len(content.encode()))

    def do_MDTM(self, argument):
        if self.file_content(argument) is None:
            self.reply("550 no such file")
        else:
            self.reply("213 20240101120000")

    def do_RETR(self, argument):
        content = self.file_content(argument)
        if content is None:
            self.reply("550 no such file")
            return
        oversend = self.config.get("oversend", 0)

        def chunks():
            yield content.encode()
            sent = 0
            while oversend < 0 or sent < oversend:
                piece = 65536 if oversend < 0 else min(65536, oversend - sent)
                yield b"x" * piece
                sent += piece

        self.send_data(chunks())


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Session)
print("PORT %d" % server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()
server.shutdown()
