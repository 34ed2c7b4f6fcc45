"""What the web console's tests share: a store made by real polls, a user, and the real
trv4-poll web on a free loopback port, each step bounded in time."""

import json
import os
import pwd
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
USER = "dispatcher"
PASSWORD = "Газ-2027 ok"
# Exit status CTest takes as a skip (SKIP_RETURN_CODE).
SKIPPED = 77


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(SKIPPED)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def make_store(sim, poll, folder):
    """Runs make_store.py; returns its scenario."""
    done = subprocess.run([sys.executable, os.path.join(HERE, "make_store.py"), "--sim", sim,
                           "--poll", poll, "--dir", folder],
                          capture_output=True, text=True, timeout=240)
    if done.returncode != 0:
        sys.exit("the store could not be made:\n" + done.stdout + done.stderr)
    with open(done.stdout.strip().splitlines()[-1], encoding="utf-8") as scenario:
        return json.load(scenario)


def add_user(poll, listing, user=USER, password=PASSWORD):
    """trv4-poll web LIST --add-user, the password on standard input; returns the users file."""
    done = subprocess.run([poll, "web", listing, "--add-user", user], input=password + "\n",
                          capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        sys.exit("--add-user failed (%d): %s%s" % (done.returncode, done.stdout, done.stderr))
    users = os.path.join(os.path.dirname(listing), "web-users")
    if not os.path.isfile(users):
        sys.exit("--add-user made no users file beside the list")
    return users


class WebServer:
    """trv4-poll web LIST --listen 127.0.0.1:PORT, up once it answers /login."""

    def __init__(self, poll, listing, log_folder, read_only=False):
        """read_only: the list's folder (store, users file) unwritable to the server, as its
        systemd unit has it; as root the server then runs as nobody, whom that binds."""
        self.folder = os.path.dirname(listing) if read_only else None
        become = None
        if self.folder:
            if os.geteuid() == 0:
                nobody = pwd.getpwnam("nobody")
                for name in [""] + os.listdir(self.folder):
                    os.chown(os.path.join(self.folder, name), nobody.pw_uid, nobody.pw_gid)

                def become():
                    os.setgid(nobody.pw_gid)
                    os.setgroups([])
                    os.setuid(nobody.pw_uid)
            os.chmod(self.folder, 0o555)
        self.port = free_port()
        self.origin = "http://127.0.0.1:%d" % self.port
        self.err_path = os.path.join(log_folder, "web.err")
        self._err = open(self.err_path, "w", encoding="utf-8")
        self.process = subprocess.Popen(
            [poll, "web", listing, "--listen", "127.0.0.1:%d" % self.port],
            stdout=self._err, stderr=self._err, stdin=subprocess.DEVNULL, preexec_fn=become)
        deadline = time.monotonic() + 15
        while True:
            if self.process.poll() is not None:
                self.stop()
                sys.exit("trv4-poll web ended with %d:\n%s" % (self.process.returncode,
                                                                self.errors()))
            try:
                with urllib.request.urlopen(self.origin + "/login", timeout=2) as reply:
                    if reply.status == 200:
                        break
            except (urllib.error.URLError, ConnectionError, OSError):
                pass
            if time.monotonic() > deadline:
                self.stop()
                sys.exit("trv4-poll web did not answer /login within 15 s:\n" + self.errors())
            time.sleep(0.1)

    def errors(self):
        if not self._err.closed:
            self._err.flush()
        with open(self.err_path, encoding="utf-8", errors="replace") as text:
            return text.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._err.close()
        if self.folder:
            os.chmod(self.folder, 0o755)


def export(poll, listing, serial, archive):
    """The bytes trv4-poll export writes for a meter's archive."""
    done = subprocess.run([poll, "export", listing, "--serial", str(serial), "--archive",
                           archive], capture_output=True, timeout=60)
    if done.returncode != 0:
        sys.exit("trv4-poll export --serial %s --archive %s failed: %s" %
                 (serial, archive, done.stderr.decode(errors="replace")))
    return done.stdout
