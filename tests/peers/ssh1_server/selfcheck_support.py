"""What the server's checks share: a server started for one check, the
verdict line, a logged-in client and a small upper-casing TCP target."""
import ctypes
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading

from ssh1_client import Client
from ssh1_packet import Closed
from ssh1_wire import ProtocolError

HERE = os.path.dirname(os.path.abspath(__file__))
USER, PASSWORD = "tester", "secret-pw"
PR_SET_PDEATHSIG = 1


def _die_with_parent():
    """A check that is killed (a CTest timeout) takes its server with it."""
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class Server:
    def __init__(self, *extra):
        self.dir = tempfile.mkdtemp(prefix="ssh1-selfcheck-")
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "ssh1_server.py"), "--port", "0",
                                      "--user", USER, "--password", PASSWORD, "--log",
                                      os.path.join(self.dir, "log")] + list(extra),
                                     stdout=subprocess.PIPE, text=True, preexec_fn=_die_with_parent)
        line = self.proc.stdout.readline().split()
        if len(line) != 2 or line[0] != "LISTENING":
            raise SystemExit("the server did not start: %r" % line)
        self.port = int(line[1])

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.proc.terminate()
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def log(self):
        with open(os.path.join(self.dir, "log")) as f:
            return f.read()


def check(what, ok, detail=""):
    print("%s %s %s" % ("ok  " if ok else "FAIL", what, detail), flush=True)
    if not ok:
        raise SystemExit(1)


def logged_in(port, cipher="3des"):
    c = Client(port)
    c.key_exchange(cipher)
    check("password login (%s)" % cipher, c.login_password(USER, PASSWORD))
    return c


def echo_server():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)

    def serve():
        conn, _ = listener.accept()
        while True:
            data = conn.recv(4096)
            if not data:
                break
            conn.sendall(data.upper())
        conn.close()
    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]


def fails_with(action, *errors):
    try:
        action()
    except errors:
        return True
    except (OSError, ProtocolError, Closed) as e:
        print("     (ended by %r)" % e)
        return False
    return False
