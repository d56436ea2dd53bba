#!/usr/bin/env python3
"""Kills tarnwick-cli with SIGKILL at random moments of its sync runs against each loopback server
(OpenSSH, vsftpd, Apache WebDAV) while the tree changes (on both sides between runs, on the drive
during them), and checks after every kill, once a clean run has followed it, that:
  - no file under a final name is partial (each version carries a header with its length and SHA-256),
  - the journal loads (well-formed, and the clean run did not have to plan without history),
  - drive and server converge (a second clean run transfers nothing and both hold the same files),
  - no written version is lost (each survives as the file or a conflict copy, on one side or the other),
  - no upload temporary of a killed run is left on the server.

    bench/killcampaign/killcampaign.py [--short] [--kills N] [--protocols sftp,ftps,webdav]
                                       [--cli build/src/cli/tarnwick-cli] [--seed S]

Runs as root (the test servers create users). KILLCAMPAIGN_KEEP=1 keeps the work folder after a failure. The servers come from tests/servers and are stopped by
PID at the end. --short runs 30 kill attempts per protocol; the default is 300. An attempt whose run
ended before its kill moment is counted apart. Prints the
counts per protocol and exits 1 when any check failed; a failure's details name the kill's seed.
A kill's seed "<S>-<protocol>-<i>" is the i-th attempt (from 0) of `--seed S --protocols <protocol>`:
every attempt draws from one generator seeded with "<S>-<protocol>", so rerunning with `--kills i+1`
replays the same user changes up to it (the kill moments are wall-clock times and vary a little).
"""

import argparse
import ctypes
import errno
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
SERVERS = REPO / "tests" / "servers"
SCRIPT_OF = {"sftp": "sshd", "ftps": "vsftpd", "webdav": "apache-webdav"}
# A clash-free alphabet: two levels of folders, small and large files.
PATHS = ["a.txt", "b.bin", "docs/c.txt", "docs/d.txt", "docs/deep/e.bin", "f.dat", "g/h.txt", "g/i.txt"]
MAGIC = b"TWKV1 "


LIBC = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_NOREPLACE, RENAME_EXCHANGE = -100, 1, 2


def rename2(source, target, flags):
    """renameat2(2): True when done, False when the flags forbade it (target missing or present)."""
    if LIBC.renameat2(AT_FDCWD, os.fsencode(source), AT_FDCWD, os.fsencode(target), flags) == 0:
        return True
    error = ctypes.get_errno()
    if error in (errno.ENOENT, errno.EEXIST):
        return False
    raise OSError(error, os.strerror(error), str(target))


def version_bytes(version_id, rng):
    # Mostly small files, some of a few megabytes and now and then one large enough that a kill often
    # lands in the middle of its transfer.
    roll = rng.random()
    size = (rng.randrange(0, 4096) if roll < 0.5 else rng.randrange(64 * 1024, 3 << 20) if roll < 0.9
            else rng.randrange(16 << 20, 48 << 20))
    body = rng.randbytes(size)
    header = MAGIC + f"{version_id} {size} {hashlib.sha256(body).hexdigest()}\n".encode()
    return header + body


def parse_version(data):
    """The version id when `data` is a whole version; None when it is partial or not one at all."""
    if not data.startswith(MAGIC):
        return None
    end = data.find(b"\n")
    if end < 0:
        return None
    try:
        version_id, size, digest = data[len(MAGIC):end].decode().split(" ")
    except ValueError:
        return None
    body = data[end + 1:]
    if len(body) != int(size) or hashlib.sha256(body).hexdigest() != digest:
        return None
    return version_id


def visible_files(root):
    """Relative path -> bytes of every file whose path has no dot-name (those take no part)."""
    files = {}
    for folder, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        for name in names:
            if name.startswith("."):
                continue
            path = Path(folder) / name
            if path.is_symlink() or not path.is_file():
                continue
            files[str(path.relative_to(root))] = path.read_bytes()
    return files


# The names the clients upload under before the rename into place (with the drive's stamp, or without
# one as earlier versions wrote them).
UPLOAD_TEMPORARY = re.compile(r"\.(trwk|tarnwick-upload)-([0-9A-F]{12}-)?"
                              r"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.part")


def upload_temporaries(root):
    found = []
    for folder, dirs, names in os.walk(root):
        found += [str((Path(folder) / n).relative_to(root)) for n in names if UPLOAD_TEMPORARY.fullmatch(n)]
    return found


class Server:
    def __init__(self, protocol, state):
        self.protocol, self.state = protocol, state
        self.script = SERVERS / (SCRIPT_OF[protocol] + ".sh")
        env = dict(os.environ, TARNWICK_TEST_STATE=str(state))
        for attempt in range(60):
            started = subprocess.run([str(self.script), "start"], env=env, capture_output=True, text=True)
            if started.returncode == 0:
                break
            busy = "port 80 is taken" in started.stderr or "Address already in use" in started.stderr
            if not busy or attempt == 59:
                raise SystemExit(f"{self.script.name} start failed: {started.stderr}")
            time.sleep(5)  # another test run holds the WebDAV port: wait for it
        self.env = {}
        for line in (state / (SCRIPT_OF[protocol] + ".env")).read_text().splitlines():
            key, _, value = line.partition("=")
            self.env[key] = value

    def stop(self):
        subprocess.run([str(self.script), "stop"], env=dict(os.environ, TARNWICK_TEST_STATE=str(self.state)),
                       capture_output=True)

    def account(self, folder):
        """(CLI account settings, the account root on the server's disk, extra environment)."""
        e = self.env
        if self.protocol == "sftp":
            settings = ["--port", e["PORT"], "--user", e["SHELL_USER"], "--root", folder]
            return settings, Path(e["SHELL_HOME"]) / folder, {}
        if self.protocol == "ftps":
            settings = ["--port", e["EXPLICIT_PORT"], "--user", e["USER"], "--root", "/" + folder]
            return settings, Path(e["ROOT"]) / folder, {"CURL_CA_BUNDLE": e["CA_FILE"]}
        settings = ["--port", e["PORT"], "--user", e["USER"], "--root", "/" + folder]
        return settings, Path(e["ROOT"]) / folder, {"SSL_CERT_FILE": e["CA_FILE"]}


class Campaign:
    def __init__(self, protocol, server, cli, work, rng, sides_during_runs):
        self.protocol, self.cli, self.rng = protocol, cli, rng
        self.sides_during_runs = sides_during_runs
        self.home = work / protocol
        shutil.rmtree(self.home, ignore_errors=True)
        self.home.mkdir(parents=True)
        folder = f"killcampaign-{rng.randrange(1 << 30):x}"
        settings, self.server_root, extra = server.account(folder)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS", "XDG"))}
        self.env.update(extra, HOME=str(self.home), XDG_DATA_HOME=str(self.home / "data"),
                        XDG_CONFIG_HOME=str(self.home / "config"))
        self.server_root.mkdir(parents=True)
        owner = self.server_root.parent.stat()
        os.chown(self.server_root, owner.st_uid, owner.st_gid)
        self.owner = (owner.st_uid, owner.st_gid)
        self.run_cli(["defaults", "set", "Tarnwick.driveMode", "folder"])
        self.run_cli(["log", "on"])
        self.run_cli(["accounts", "set", "--protocol", protocol, "--host", "127.0.0.1", *settings,
                      "--password-stdin"], stdin=server.env["PASSWORD"] + "\n")
        self.run_cli(["test"])
        self.drive = self.home / "Tarnwick"
        self.versions = set()    # every version written
        self.written = {}        # version -> where and when it was written, for a failure's report
        self.during_run = False
        self.attempt = "setup"   # the kill attempt now running, for a failure's report
        self.discarded = set()   # versions the user replaced or deleted: they may go
        self.counter = 0
        self.counts = {"kills": 0, "finished before the kill": 0, "clean runs": 0, "failures": 0,
                       "conflict copies": 0, "server temporaries left": 0, "deletions the user allowed": 0}
        self.failures = []
        self.clean_seconds = 1.0
        self.clean_sync(first=True)

    def run_cli(self, arguments, stdin=None, check=True, timeout=600):
        result = subprocess.run([str(self.cli), *arguments], env=self.env, input=stdin, capture_output=True,
                                text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise SystemExit(f"tarnwick-cli {' '.join(arguments)}: {result.stdout}{result.stderr}")
        return result

    # What users do on either side (whole files, as an editor or another computer writes them).
    def side_root(self, side):
        return self.drive if side == "drive" else self.server_root

    def discard(self, target):
        if target.is_file():
            version = parse_version(target.read_bytes())
            if version:
                self.discarded.add(version)

    # The sync writes the same names meanwhile (a download on the drive, an upload's move on the
    # server), so what a user's write replaces is known only from the write itself: the new file is
    # swapped in atomically and the one it replaced read afterwards.
    def replace(self, temporary, target):
        while not rename2(temporary, target, RENAME_EXCHANGE):
            if rename2(temporary, target, RENAME_NOREPLACE):
                return
        self.discard(temporary)
        temporary.unlink()

    def write(self, side):
        target = self.side_root(side) / self.rng.choice(PATHS)
        self.counter += 1
        version = f"{self.protocol}-{side}-{self.counter}"
        target.parent.mkdir(parents=True, exist_ok=True)
        temporary = target.parent / f".killcampaign-{self.counter}"
        temporary.write_bytes(version_bytes(version, self.rng))
        if side == "server":
            for item in [temporary] + [p for p in target.parents if self.server_root in p.parents]:
                os.chown(item, *self.owner)
        self.replace(temporary, target)
        self.note(f"wrote {version} to {side}:{target.relative_to(self.side_root(side))}")
        self.versions.add(version)
        self.written[version] = f"{side}:{target.relative_to(self.side_root(side))}, attempt {self.attempt}" + (
            " during the run" if self.during_run else "")

    def delete(self, side):
        target = self.side_root(side) / self.rng.choice(PATHS)
        aside = target.parent / ".killcampaign-deleted"
        try:
            os.rename(target, aside)  # takes exactly what is there at this moment
        except (FileNotFoundError, NotADirectoryError):
            return
        self.discard(aside)
        aside.unlink()
        self.note(f"deleted {side}:{target.relative_to(self.side_root(side))}")

    def note(self, event):
        """What the user did when, beside the kept logs."""
        with open(self.home / "events.txt", "a") as events:
            events.write(f"{time.time():.3f} attempt {self.attempt}: {event}"
                         f"{' during the run' if self.during_run else ''}\n")

    def change(self, steps, sides=("drive", "server")):
        for _ in range(steps):
            side = self.rng.choice(sides)
            (self.write if self.rng.random() < 0.8 else self.delete)(side)

    def log_text(self):
        return self.run_cli(["log", "show"], check=False).stdout

    def keep_log(self, name):
        """Keeps the debug log of the last runs beside the drive (the last few attempts' only)."""
        logs = self.home / "logs"
        logs.mkdir(exist_ok=True)
        (logs / f"{self.attempt}-{name}.log").write_text(self.log_text())
        for old in sorted(logs.iterdir(), key=lambda p: p.stat().st_mtime)[:-6]:
            old.unlink()

    def clean_sync(self, first=False):
        """Syncs until a run succeeds; then checks everything. False when a check failed."""
        if not first:
            self.keep_log("killed-run")
        self.run_cli(["log", "clear"], check=False)
        started = time.monotonic()
        for _ in range(3):
            result = self.run_cli(["sync"], check=False)
            if result.returncode == 0:
                break
            if self.deletions_are_the_users(result):
                self.counts["deletions the user allowed"] += 1
                result = self.run_cli(["sync", "--allow-deletions"], check=False)
                if result.returncode == 0:
                    break
        self.clean_seconds = max(0.3, time.monotonic() - started)
        self.counts["clean runs"] += 1
        problems = []
        if result.returncode != 0:
            problems.append(f"the clean run failed three times: {result.stdout}{result.stderr}")
        if not first and "planning without history" in self.log_text():
            problems.append("the journal written before the kill did not load")
        problems += self.journal_problems()
        again = self.run_cli(["sync"], check=False)
        if again.returncode != 0 or "Up to date (no transfers)." not in again.stdout:
            problems.append(f"the run after the clean run was not idle: {again.stdout}{again.stderr}")
        problems += self.tree_problems()
        if not first:
            self.keep_log("clean-runs")
        return problems

    def deletions_are_the_users(self, result):
        """Whether a run that stopped to ask before deleting asked about what the user did: it names a
        server folder as listed empty that is empty indeed (the user deleted its files), or counts
        more than half the files as deleted. The user then allows them, as the message advises."""
        text = result.stdout + result.stderr
        if "--allow-deletions" not in text:
            return False
        if "more than half of the" in text:
            return True
        listed = re.search(r'the server listed (the top folder|"([^"]*)") as empty', text)
        if not listed:
            return False
        folder = self.server_root / (listed.group(2) or "")
        return not folder.is_dir() or not visible_files(folder)

    def journal_problems(self):
        journals = list((self.home / "data").rglob("sync_journal_*"))
        if not journals:
            return ["no journal after a clean run"]
        problems = []
        for journal in journals:
            try:
                json.loads(journal.read_bytes())
            except ValueError as error:
                problems.append(f"journal {journal.name} is not well-formed: {error}")
        return problems

    def tree_problems(self):
        problems = []
        drive, server = visible_files(self.drive), visible_files(self.server_root)
        present = set()
        for side, files in (("drive", drive), ("server", server)):
            for path, data in files.items():
                version = parse_version(data)
                if version is None:
                    problems.append(f"{side}:{path} is partial or foreign ({len(data)} bytes)")
                else:
                    present.add(version)
        if drive.keys() != server.keys() or any(drive[p] != server[p] for p in drive):
            only_drive = sorted(set(drive) - set(server))
            only_server = sorted(set(server) - set(drive))
            differ = sorted(p for p in set(drive) & set(server) if drive[p] != server[p])
            problems.append(f"not converged: only on the drive {only_drive}, only on the server "
                            f"{only_server}, different {differ}")
        lost = sorted(self.versions - self.discarded - present)
        if lost:
            problems.append("versions lost: " + ", ".join(f"{v} (written {self.written[v]})" for v in lost))
        self.counts["conflict copies"] = sum("(conflicted copy " in p for p in drive)
        # The clean run removes what killed uploads left; none of this drive's may stay.
        temporaries = upload_temporaries(self.server_root)
        self.counts["server temporaries left"] = len(temporaries)
        if temporaries:
            problems.append(f"upload temporaries left on the server after the clean run: {sorted(temporaries)}")
        return problems

    def kill_once(self, seed):
        self.attempt = seed
        self.change(self.rng.randrange(1, 5))
        self.note("started a run")
        process = subprocess.Popen([str(self.cli), "sync"], env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        delay = self.rng.uniform(0, self.clean_seconds)
        if self.rng.random() < 0.4:  # the tree changes under the run
            time.sleep(delay * self.rng.random())
            self.during_run = True
            self.change(self.rng.randrange(1, 3), self.sides_during_runs)
            self.during_run = False
        deadline = time.monotonic() + delay
        while time.monotonic() < deadline and process.poll() is None:
            time.sleep(0.005)
        if process.poll() is None:
            process.send_signal(signal.SIGKILL)
            self.note(f"killed the run after {delay:.3f} s")
            self.counts["kills"] += 1
        else:
            self.counts["finished before the kill"] += 1
        process.wait()
        problems = self.clean_sync()
        if problems:
            self.counts["failures"] += 1
            self.failures.append((seed, problems))
            print(f"  {self.protocol} kill seed {seed}: " + "; ".join(problems), flush=True)
            self.resettle()

    def resettle(self):
        """After a failure, forget what was lost so that later kills are judged on their own."""
        present = set()
        for files in (visible_files(self.drive), visible_files(self.server_root)):
            present |= {parse_version(data) for data in files.values()}
        self.discarded |= self.versions - present


def failed_any(results):
    return any(counts["failures"] for counts in results.values())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--short", action="store_true", help="a few dozen kills per protocol")
    parser.add_argument("--kills", type=int, help="kills per protocol (default 300, 30 with --short)")
    parser.add_argument("--protocols", default="sftp,ftps,webdav")
    parser.add_argument("--cli", default=str(REPO / "build" / "src" / "cli" / "tarnwick-cli"))
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--server-changes-during-runs", action="store_true",
                        help="let the server's tree change during runs too (a second writer racing the "
                             "run: WebDAV and SFTP uploads look at their target again, but a write in the "
                             "last moment before the replacement, or any on FTPS, can still be overwritten)")
    options = parser.parse_args()
    if os.geteuid() != 0:
        raise SystemExit("killcampaign.py: must run as root (the test servers create users)")
    kills = options.kills or (30 if options.short else 300)
    cli = Path(options.cli).resolve()
    print(f"kill campaign: seed {options.seed}, {kills} kills per protocol, {cli}", flush=True)
    work = Path(tempfile.mkdtemp(prefix="tarnwick-killcampaign."))
    results = {}
    try:
        for protocol in options.protocols.split(","):
            server = Server(protocol, work / f"state-{protocol}")
            try:
                rng = random.Random(f"{options.seed}-{protocol}")
                sides = ("drive", "server") if options.server_changes_during_runs else ("drive",)
                campaign = Campaign(protocol, server, cli, work, rng, sides)
                started = time.monotonic()
                for index in range(kills):
                    campaign.kill_once(f"{options.seed}-{protocol}-{index}")
                    if (index + 1) % 25 == 0 and index + 1 < kills:  # long campaigns show where they are
                        print(f"  {protocol} after {index + 1} attempts: {json.dumps(campaign.counts)}",
                              flush=True)
                campaign.counts["seconds"] = round(time.monotonic() - started)
                results[protocol] = campaign.counts
                print(f"{protocol}: {json.dumps(campaign.counts)}", flush=True)
            finally:
                server.stop()
    finally:
        if failed_any(results) and os.environ.get("KILLCAMPAIGN_KEEP") == "1":
            print(f"kept the drives, journals and logs in {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    failed = sum(counts["failures"] for counts in results.values())
    print("kill campaign " + ("passed" if failed == 0 else f"found {failed} failing kill(s)"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
