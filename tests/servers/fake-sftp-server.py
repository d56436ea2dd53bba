#!/usr/bin/python3
# A tiny SFTP (version 3) server on standard input and output, run by the test sshd for one user in
# place of the real one: it serves a fixed tree whose folders misbehave in ways no real server can be
# made to, one folder per fault.
#   /fine        one file, read normally
#   /empty-name  an entry with an empty name between two good ones
#   /broken      a directory read that fails after its first answer
#   /endless     a directory read that never ends: every answer brings new names, none says EOF
# Files can be written (kept in memory for the channel's life); a client that opens a second file
# while one is open (several uploads at once) finds the channel ended.
import struct
import sys

FILE, DIR = 0o100644, 0o040755
TREE = {
    "/": [("fine", DIR), ("empty-name", DIR), ("broken", DIR), ("endless", DIR)],
    "/fine": [("ok.txt", FILE)],
    "/empty-name": [("a.txt", FILE), ("", FILE), ("b.txt", FILE)],
    "/broken": [("a.txt", FILE)],
    "/endless": [],
}
ENDLESS_BATCH = 1000

stdin, stdout = sys.stdin.buffer, sys.stdout.buffer
handles = {}
files = {}  # path: bytes written
open_files = {}  # handle: path


def read_exactly(size):
    data = b""
    while len(data) < size:
        chunk = stdin.read(size - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data


def string(data):
    return struct.pack(">I", len(data)) + data


def attributes(mode, size=2):
    return struct.pack(">IQII", 1 | 4 | 8, size, mode, 1700000000) + struct.pack(">I", 1700000000)


def send(kind, payload):
    stdout.write(struct.pack(">IB", len(payload) + 1, kind) + payload)
    stdout.flush()


def status(request, code, message=b""):
    send(101, struct.pack(">II", request, code) + string(message) + string(b""))


def normalised(path):
    text = "/" + path.decode("utf-8", "replace").strip("/.")
    return text if text in TREE else None


while True:
    length, kind = struct.unpack(">IB", read_exactly(5))
    body = read_exactly(length - 1)
    if kind == 1:  # INIT
        send(2, struct.pack(">I", 3))
        continue
    (request,) = struct.unpack(">I", body[:4])
    (size,) = struct.unpack(">I", body[4:8]) if len(body) >= 8 else (0,)
    argument = body[8:8 + size]
    if kind == 16:  # REALPATH
        path = normalised(argument) or "/"
        send(104, struct.pack(">II", request, 1) + string(path.encode()) + string(path.encode()) + attributes(DIR))
    elif kind in (17, 7) and argument in files:  # STAT, LSTAT of a written file
        send(105, struct.pack(">I", request) + attributes(FILE, len(files[argument])))
    elif kind in (17, 7):  # STAT, LSTAT
        if normalised(argument):
            send(105, struct.pack(">I", request) + attributes(DIR))
        else:
            status(request, 2, b"no such file")
    elif kind == 11:  # OPENDIR
        path = normalised(argument)
        if path is None:
            status(request, 2, b"no such file")
            continue
        handle = str(len(handles)).encode()
        handles[handle] = [path, 0]
        send(102, struct.pack(">I", request) + string(handle))
    elif kind == 12:  # READDIR
        state = handles.get(argument)
        if state is None:
            status(request, 9, b"invalid handle")
            continue
        path, calls = state
        state[1] += 1
        if path == "/endless":
            payload = struct.pack(">II", request, ENDLESS_BATCH)
            for number in range(calls * ENDLESS_BATCH, (calls + 1) * ENDLESS_BATCH):
                name = b"n%09d" % number
                payload += string(name) + string(name) + attributes(FILE)
            send(104, payload)
        elif calls == 0:
            entries = TREE[path]
            payload = struct.pack(">II", request, len(entries))
            for name, mode in entries:
                payload += string(name.encode()) + string(name.encode()) + attributes(mode)
            send(104, payload)
        elif path == "/broken":
            status(request, 4, b"the disk failed")
        else:
            status(request, 1, b"end of file")
    elif kind == 3:  # OPEN
        if open_files:
            sys.exit(0)
        handle = b"file" + str(request).encode()
        open_files[handle] = argument
        files[argument] = bytearray()
        send(102, struct.pack(">I", request) + string(handle))
    elif kind == 6:  # WRITE
        (offset,) = struct.unpack(">Q", body[8 + size:16 + size])
        (count,) = struct.unpack(">I", body[16 + size:20 + size])
        data = files[open_files[argument]]
        data[offset:offset + count] = body[20 + size:20 + size + count]
        status(request, 0)
    elif kind == 18:  # RENAME, refusing to replace
        (target_size,) = struct.unpack(">I", body[8 + size:12 + size])
        target = body[12 + size:12 + size + target_size]
        if target in files or normalised(target):
            status(request, 4, b"the target exists")
        else:
            files[target] = files.pop(argument)
            status(request, 0)
    elif kind in (9, 13):  # SETSTAT, REMOVE
        if kind == 13:
            files.pop(argument, None)
        status(request, 0)
    elif kind == 4:  # CLOSE
        handles.pop(argument, None)
        open_files.pop(argument, None)
        status(request, 0)
    else:
        status(request, 8, b"operation unsupported")
