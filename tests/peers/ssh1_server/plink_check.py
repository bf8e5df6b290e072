"""The SSH1 test server against an SSH1 client written by others: PuTTY's
plink (Debian's putty-tools) logs in with each cipher, by password and by
an SSH1 key file from ssh1_keyfile.py, with compression, runs commands and
relays a local port forwarding."""
import hashlib
import os
import shutil
import socket
import subprocess
import tempfile
import time

import ssh1_keyfile
import ssh1_rsa
from selfcheck_support import PASSWORD, USER, Server, check, echo_server
from ssh1_wire import CIPHER_NUMBERS, int_bytes

PLINK = "/usr/bin/plink"


def fingerprint(host_key_pem):
    """PuTTY's MD5 fingerprint of an SSH1 host key (n, then e)."""
    key = ssh1_rsa.load_or_create(host_key_pem, 1024)
    digest = hashlib.md5(int_bytes(key.n) + int_bytes(key.e)).hexdigest()
    return ":".join(digest[i:i + 2] for i in range(0, 32, 2))


class Plink:
    def __init__(self, home, port, host_key_pem):
        self.home = home
        self.base = [PLINK, "-1", "-batch", "-hostkey", fingerprint(host_key_pem), "-P", str(port)]

    def session(self, name, cipher):
        """A saved session that offers only `cipher`."""
        sessions = os.path.join(self.home, ".putty", "sessions")
        os.makedirs(sessions, exist_ok=True)
        with open(os.path.join(sessions, name), "w") as f:
            f.write("Cipher=%s,WARN\n" % cipher)
        return ["-load", name]

    def start(self, *args):
        return subprocess.Popen(self.base + list(args), env=dict(os.environ, HOME=self.home),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def run(self, *args):
        proc = self.start(*args)
        out, err = proc.communicate(timeout=90)
        return proc.returncode, out, err


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def forwarded(plink):
    """Data through plink -L and the server's PORT_OPEN to a local target."""
    target, local = echo_server(), free_port()
    proc = plink.start("-pw", PASSWORD, "-L", "127.0.0.1:%d:127.0.0.1:%d" % (local, target),
                       "%s@127.0.0.1" % USER, "sleep 120")
    try:
        # plink listens once it has logged in: seconds on a busy machine.
        deadline = time.time() + 60
        while time.time() < deadline:
            try:
                conn = socket.create_connection(("127.0.0.1", local), timeout=10)
                break
            except OSError:
                time.sleep(0.1)
        else:
            return b""
        conn.sendall(b"through plink")
        conn.settimeout(60)
        reply = b""
        while len(reply) < len(b"through plink"):
            got = conn.recv(100)
            if not got:
                break
            reply += got
        conn.close()
        return reply
    finally:
        proc.kill()
        proc.wait()


def check_with_plink():
    if not os.access(PLINK, os.X_OK):
        check("plink is installed (putty-tools, scripts/install-deps.sh)", False)
    work = tempfile.mkdtemp(prefix="ssh1-plink-")
    try:
        host_key = os.path.join(work, "host_key.pem")
        key = os.path.join(work, "id_ssh1")
        ssh1_keyfile.write_pair(key)
        with Server("--host-key", host_key, "--authorized-keys", key + ".pub") as s:
            plink = Plink(work, s.port, host_key)
            for cipher in ("des", "3des", "blowfish"):
                code, out, err = plink.run(*plink.session("only-" + cipher, cipher), "-pw", PASSWORD,
                                           "%s@127.0.0.1" % USER, "echo plink-%s; echo e >&2; exit 6" % cipher)
                chosen = s.log().rsplit("session key accepted, ", 1)[-1].split("\n")[0]
                check("plink, password, %s" % cipher, (code, out) == (6, ("plink-%s\n" % cipher).encode()) and
                      b"e\n" in err and chosen == "cipher %d" % CIPHER_NUMBERS[cipher], repr((code, out, err, chosen)))
            code, out, err = plink.run("-C", "-i", key, "%s@127.0.0.1" % USER, "echo plink-rsa")
            check("plink, RSA key file, compression", (code, out) == (0, b"plink-rsa\n") and
                  "compression level" in s.log(), repr((code, out, err)))
            check("plink, a forwarded port", forwarded(plink) == b"THROUGH PLINK")
    finally:
        shutil.rmtree(work, ignore_errors=True)
