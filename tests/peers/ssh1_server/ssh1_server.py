#!/usr/bin/python3
"""An SSH protocol 1.5 server for the tests, on 127.0.0.1 only. One process
per connection; see README.md for what it speaks and how it misbehaves."""
import argparse
import ctypes
import os
import signal
import socket
import sys
import time

sys.dont_write_bytecode = True  # the source tree stays clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import ssh1_rsa  # noqa: E402
from ssh1_login import Dropped, Login  # noqa: E402
from ssh1_packet import Closed, PacketLayer  # noqa: E402
from ssh1_session import Session  # noqa: E402
from ssh1_wire import CIPHER_NUMBERS, ProtocolError  # noqa: E402

STEPS = ("version", "public-key", "session-key", "user", "auth", "pty", "shell")
REPLY_STEPS = ("user", "rsa", "rsa-response", "compression", "x11")
MODES = ("bad-crc", "attack", "close-keys", "no-cipher", "endless", "changed-host-key", "stray-channel",
         "bad-string", "no-auth-methods")
PR_SET_PDEATHSIG = 1


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--authorized-keys", help='lines "BITS E N comment" that may log in as --user')
    p.add_argument("--ciphers", help="offered ciphers: des,3des,blowfish (all by default)")
    p.add_argument("--host-key", help="PEM file of the host key; made there when missing")
    p.add_argument("--host-key-bits", type=int, default=1024)
    p.add_argument("--server-key-bits", type=int, default=768)
    p.add_argument("--known-hosts-line", help='writes "127.0.0.1 BITS E N" of the host key here')
    p.add_argument("--no-auth", action="store_true", help="accept the user without authentication")
    p.add_argument("--no-compression", action="store_true", help="refuse compression")
    p.add_argument("--keepalive", type=float, default=0,
                   help="in the session, an IGNORE every this many seconds (and one DEBUG at its start)")
    p.add_argument("--misbehave", help="one of %s, disconnect-at=STEP (%s) or wrong-reply=STEP (%s)" %
                   (", ".join(MODES), ", ".join(STEPS), ", ".join(REPLY_STEPS)))
    p.add_argument("--log", help="append the log here instead of stderr")
    cfg = p.parse_args(argv)
    cfg.ciphers_given = cfg.ciphers is not None
    cfg.ciphers = (cfg.ciphers or "des,3des,blowfish").split(",")
    for name in cfg.ciphers:
        if name not in CIPHER_NUMBERS:
            p.error("unknown cipher %r" % name)
    cfg.disconnect_at = cfg.wrong_reply = None
    if cfg.misbehave and cfg.misbehave.startswith("disconnect-at="):
        cfg.disconnect_at = cfg.misbehave.split("=", 1)[1]
        if cfg.disconnect_at not in STEPS:
            p.error("unknown step %r" % cfg.disconnect_at)
    elif cfg.misbehave and cfg.misbehave.startswith("wrong-reply="):
        cfg.wrong_reply = cfg.misbehave.split("=", 1)[1]
        if cfg.wrong_reply not in REPLY_STEPS:
            p.error("unknown step %r" % cfg.wrong_reply)
    elif cfg.misbehave and cfg.misbehave not in MODES:
        p.error("unknown misbehaviour %r" % cfg.misbehave)
    return cfg


def make_logger(path):
    out = open(path, "a") if path else sys.stderr

    def log(text):
        out.write("%s [%d] %s\n" % (time.strftime("%H:%M:%S"), os.getpid(), text))
        out.flush()
    return log


def serve(conn, cfg, host_key, log):
    layer = PacketLayer(conn, log)
    if cfg.misbehave == "changed-host-key":
        host_key = ssh1_rsa.generate(cfg.host_key_bits)
    login = Login(layer, cfg, host_key, log)
    try:
        login.run()
        session = Session(login)

        def stop(*_):
            session.end(from_signal=True)
            os._exit(0)
        signal.signal(signal.SIGTERM, stop)
        session.run()
    except (Closed, Dropped, ProtocolError, OSError) as e:
        log("connection ended: %s" % e)
    finally:
        conn.close()


def run_connection(conn, cfg, host_key, log):
    """The child that serves one connection; it dies with the server."""
    signal.signal(signal.SIGCHLD, signal.SIG_DFL)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))  # nothing to clean up before a session
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    try:
        serve(conn, cfg, host_key, log)
    finally:
        os._exit(0)


def main():
    cfg = parse_args(sys.argv[1:])
    log = make_logger(cfg.log)
    host_key = (ssh1_rsa.load_or_create(cfg.host_key, cfg.host_key_bits) if cfg.host_key
                else ssh1_rsa.generate(cfg.host_key_bits))
    if cfg.known_hosts_line:
        with open(cfg.known_hosts_line, "w") as f:
            f.write(host_key.public_line("127.0.0.1") + "\n")
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", cfg.port))
    listener.listen(16)
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)  # children reap themselves
    print("LISTENING %d" % listener.getsockname()[1], flush=True)
    log("listening on port %d, host key %d bits" % (listener.getsockname()[1], host_key.bits))
    while True:
        conn, peer = listener.accept()
        if os.fork() == 0:
            listener.close()
            run_connection(conn, cfg, host_key, log)
        conn.close()


if __name__ == "__main__":
    main()
