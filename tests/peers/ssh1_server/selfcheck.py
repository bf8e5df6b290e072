#!/usr/bin/python3
"""Checks the SSH1 test server with its own client (ssh1_client.py): every
cipher, password and RSA logins, exec with output and exit status, a pty
shell, compression, a forwarded stream, X11 and the misbehaviours; then
with PuTTY's plink as an independent SSH1 client (plink_check.py). Exits
non-zero on the first failure. Arguments name the checks to run (all
without); --list names them all."""
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # the source tree stays clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import ssh1_keyfile  # noqa: E402
from plink_check import check_with_plink  # noqa: E402
from selfcheck_support import PASSWORD, USER, Server, check, echo_server, fails_with, logged_in  # noqa: E402
from ssh1_client import Client  # noqa: E402
from ssh1_packet import Closed  # noqa: E402
from ssh1_wire import *  # noqa: E402,F401,F403 (message numbers)
from ssh1_wire import ProtocolError, Reader, string, uint32  # noqa: E402


def check_exec_each_cipher():
    with Server() as s:
        for cipher in ("des", "3des", "blowfish"):
            c = logged_in(s.port, cipher)
            c.pl.send(CMSG_EXEC_CMD, string("echo out-%s; echo err >&2; exit 3" % cipher))
            out, err, status = c.collect()
            check("exec over %s" % cipher, (out, err, status) == (("out-%s\n" % cipher).encode(), b"err\n", 3),
                  repr((out, err, status)))
            c.close()


def check_keep_alive():
    with Server() as s:
        c = logged_in(s.port)
        c.pl.send(CMSG_EXEC_CMD, string("sleep 0.5; echo late"))
        c.pl.send(MSG_IGNORE, string("IgnoreMe_1"))
        c.sock.settimeout(60)
        check("a keep-alive holds up no output", c.collect() == (b"late\n", b"", 0))
        deadline = time.time() + 60
        while "IGNORE received: b'IgnoreMe_1'" not in s.log() and time.time() < deadline:
            time.sleep(0.05)
        check("the keep-alive is logged", "IGNORE received: b'IgnoreMe_1'" in s.log())


def check_exec_input():
    with Server() as s:
        c = logged_in(s.port)
        c.pl.send(CMSG_EXEC_CMD, string("cat; echo end"))
        data = os.urandom(150000).hex().encode()
        for i in range(0, len(data), 16000):
            c.pl.send(CMSG_STDIN_DATA, string(data[i:i + 16000]))
        c.pl.send(CMSG_EOF)
        out, _, status = c.collect()
        check("large input through cat, then EOF", out == data + b"end\n" and status == 0, "%d bytes" % len(out))


def check_packets_arriving_together():
    with Server() as s:
        c = logged_in(s.port)
        c.sock.settimeout(60)
        c.pl.send_raw(c.pl.frame(CMSG_EXEC_CMD, string("cat")) + c.pl.frame(CMSG_STDIN_DATA, string("together\n")) +
                      c.pl.frame(CMSG_EOF))
        check("input sent in one piece with the command", c.collect() == (b"together\n", b"", 0))


def check_password_refused():
    with Server() as s:
        c = Client(s.port)
        c.key_exchange("3des")
        check("a wrong password is refused", not c.login_password(USER, "wrong"))


def check_rsa_login():
    work = tempfile.mkdtemp(prefix="ssh1-selfcheck-keys-")
    try:
        for passphrase in ("", "key pass"):
            path = os.path.join(work, "id%d" % len(passphrase))
            ssh1_keyfile.write_pair(path, passphrase=passphrase)
            with open(path, "rb") as f:
                key = ssh1_keyfile.decode(f.read(), passphrase)
            with Server("--authorized-keys", path + ".pub") as s:
                c = Client(s.port)
                c.key_exchange("blowfish")
                check("RSA login, pass-phrase %r" % passphrase, c.login_rsa(USER, key))
                c.pl.send(CMSG_EXEC_CMD, string("echo rsa"))
                check("exec after RSA login", c.collect() == (b"rsa\n", b"", 0))
                other = ssh1_keyfile.write_pair(os.path.join(work, "other"), bits=768)
                c = Client(s.port)
                c.key_exchange("3des")
                check("an unlisted RSA key is refused", not c.login_rsa(USER, other))
    finally:
        subprocess.run(["rm", "-rf", work])


def check_pty_shell():
    with Server() as s:
        c = logged_in(s.port)
        check("pty request", c.request_pty("xterm", 30, 100))
        check("compression", c.request(CMSG_REQUEST_COMPRESSION, uint32(6)))
        c.pl.start_compression(6)
        c.pl.send(CMSG_EXEC_SHELL)
        c.pl.send(CMSG_STDIN_DATA, string("stty size; echo TERM=$TERM\n"))
        out, _, _ = c.collect(until=b"TERM=xterm")
        check("the shell sees the pty size", b"30 100" in out, repr(out))
        c.pl.send(CMSG_WINDOW_SIZE, uint32(40) + uint32(120) + uint32(0) + uint32(0))
        c.pl.send(CMSG_STDIN_DATA, string("stty size; exit 5\n"))
        out, _, status = c.collect()
        check("window size change and exit status", b"40 120" in out and status == 5, repr((out, status)))


def check_port_open():
    with Server() as s:
        c = logged_in(s.port)
        c.request_pty("dumb", 24, 80)
        c.pl.send(CMSG_EXEC_SHELL)
        port = echo_server()
        c.pl.send(MSG_PORT_OPEN, uint32(7) + string("127.0.0.1") + uint32(port) + string("no originator"))
        ptype, data = c.pl.read()
        while ptype == SMSG_STDOUT_DATA:
            ptype, data = c.pl.read()
        check("port open confirmed", ptype == MSG_CHANNEL_OPEN_CONFIRMATION, str(ptype))
        r = Reader(data)
        check("confirmation names our channel", r.uint32() == 7)
        server_channel = r.uint32()
        c.pl.send(MSG_CHANNEL_DATA, uint32(server_channel) + string("hello"))
        ptype, data = c.pl.read()
        while ptype == SMSG_STDOUT_DATA:
            ptype, data = c.pl.read()
        r = Reader(data)
        check("stream data relayed", ptype == MSG_CHANNEL_DATA and r.uint32() == 7 and r.string() == b"HELLO")
        # Bulk data sent while the echo comes back: the target takes it in
        # partial writes, none of which may be lost or reordered.
        bulk = os.urandom(1024 * 1024).hex().encode()
        sender = threading.Thread(target=lambda: [c.pl.send(MSG_CHANNEL_DATA, uint32(server_channel) +
                                                            string(bulk[i:i + 16384]))
                                                  for i in range(0, len(bulk), 16384)])
        sender.start()
        echoed = bytearray()
        while len(echoed) < len(bulk):
            ptype, data = c.pl.read()
            if ptype == MSG_CHANNEL_DATA:
                r = Reader(data)
                r.uint32()
                echoed += r.string()
        sender.join()
        check("bulk stream data both ways at once", bytes(echoed) == bulk.upper(), "%d bytes" % len(echoed))
        # Our side ends: the server confirms, its target sees EOF and ends too.
        c.pl.send(MSG_CHANNEL_CLOSE, uint32(server_channel))
        closing = set()
        while len(closing) < 2:
            ptype, data = c.pl.read()
            if ptype != SMSG_STDOUT_DATA:
                closing.add((ptype, data))
        check("the stream closes both ways", closing == {(MSG_CHANNEL_CLOSE_CONFIRMATION, uint32(7)),
                                                         (MSG_CHANNEL_CLOSE, uint32(7))}, repr(closing))
        c.pl.send(MSG_CHANNEL_CLOSE_CONFIRMATION, uint32(server_channel))
        c.pl.send(MSG_PORT_OPEN, uint32(8) + string("192.0.2.1") + uint32(80) + string("no originator"))
        ptype, data = c.pl.read()
        while ptype == SMSG_STDOUT_DATA:
            ptype, data = c.pl.read()
        check("a host off the loopback is refused", ptype == MSG_CHANNEL_OPEN_FAILURE)


def check_misbehaviours():
    with Server("--misbehave", "bad-crc") as s:
        c = Client(s.port)
        check("bad-crc", fails_with(lambda: c.key_exchange("3des"), ProtocolError))
    with Server("--misbehave", "close-keys") as s:
        c = Client(s.port)
        r = Reader(c.pl.read()[1])
        r.take(8)
        server_bits = r.uint32()
        r.mpint(), r.mpint()
        check("close-keys", abs(r.uint32() - server_bits) < 128)
    with Server("--misbehave", "no-cipher") as s:
        c = Client(s.port)
        check("no-cipher", fails_with(lambda: c.key_exchange("3des"), Closed, ProtocolError) and
              c.cipher_mask == 1 << CIPHER_IDEA)
    with Server("--misbehave", "attack") as s:
        c = Client(s.port)
        check("attack (packet arrives garbled)", fails_with(lambda: c.key_exchange("des"), ProtocolError))
    with Server("--misbehave", "endless") as s:
        c = Client(s.port)
        check("endless", fails_with(lambda: c.pl.read(), ProtocolError))
    with Server("--no-auth") as s:
        c = Client(s.port)
        c.key_exchange("3des")
        c.pl.send(CMSG_USER, string("anyone"))
        check("no-auth accepts the user at once", c.pl.read()[0] == SMSG_SUCCESS)


def check_switches():
    with Server("--ciphers", "des,3des") as s:
        c = Client(s.port)
        check("--ciphers limits the mask, blowfish is refused",
              fails_with(lambda: c.key_exchange("blowfish"), Closed, ProtocolError) and
              c.cipher_mask == (1 << CIPHER_DES) | (1 << CIPHER_3DES))
    with Server("--no-compression") as s:
        c = logged_in(s.port)
        check("--no-compression refuses compression", not c.request(CMSG_REQUEST_COMPRESSION, uint32(6)))
    line = os.path.join(tempfile.mkdtemp(prefix="ssh1-selfcheck-kh-"), "line")
    with Server("--misbehave", "changed-host-key", "--known-hosts-line", line) as s:
        with open(line) as f:
            written = int(f.read().split()[3])
        seen = set()
        for _ in range(2):
            c = Client(s.port)
            c.key_exchange("3des")
            seen.add(c.host_key.n)
        check("changed-host-key: a new host key each connection", len(seen) == 2 and written not in seen)
    subprocess.run(["rm", "-rf", os.path.dirname(line)])


def session_packets(command, *server_args):
    """Every packet of an exec session up to and with the exit status."""
    with Server(*server_args) as s:
        c = logged_in(s.port)
        c.pl.send(CMSG_EXEC_CMD, string(command))
        packets = []
        while not packets or packets[-1][0] != SMSG_EXITSTATUS:
            packets.append(c.pl.read())
        c.pl.send(CMSG_EXIT_CONFIRMATION)
        return packets


def check_session_extras():
    types = [t for t, _ in session_packets("sleep 1; echo done", "--keepalive", "0.2")]
    check("server keep-alives and DEBUG in a session", types.count(MSG_IGNORE) >= 2 and MSG_DEBUG in types and
          SMSG_STDOUT_DATA in types, repr(types))
    packets = session_packets("echo done", "--misbehave", "stray-channel")
    check("stray-channel", (MSG_CHANNEL_DATA, uint32(4242) + string("stray data")) in packets and
          (MSG_CHANNEL_CLOSE, uint32(4243)) in packets, repr(packets))
    packets = session_packets("echo done", "--misbehave", "bad-string")
    first = next(data for t, data in packets if t == SMSG_STDOUT_DATA)
    check("bad-string", Reader(first).uint32() > len(first), repr(first))


def full_session(port):
    """Every step from connecting to the shell's first prompt."""
    c = Client(port)
    c.key_exchange("3des")
    if not c.login_password(USER, PASSWORD) or not c.request_pty("vt100", 24, 80):
        raise ProtocolError("refused")
    c.pl.send(CMSG_EXEC_SHELL)
    c.collect(until=b"$ ")


def check_wrong_replies():
    work = tempfile.mkdtemp(prefix="ssh1-selfcheck-odd-")
    try:
        key = ssh1_keyfile.write_pair(os.path.join(work, "id"), bits=768)
        # Each request reads exactly one reply after the one that goes wrong.
        for step, request in (("user", lambda c: c.request(CMSG_USER, string(USER))),
                              ("rsa", lambda c: c.login_rsa(USER, key)),
                              ("rsa-response", lambda c: c.login_rsa(USER, key)),
                              ("compression", lambda c: logged_in_again(c) and
                               c.request(CMSG_REQUEST_COMPRESSION, uint32(6))),
                              ("x11", lambda c: logged_in_again(c) and
                               c.request(CMSG_X11_REQUEST_FORWARDING, string("MIT-MAGIC-COOKIE-1") +
                                         string("00" * 16) + uint32(0)))):
            with Server("--misbehave", "wrong-reply=" + step, "--authorized-keys", os.path.join(work, "id.pub")) as s:
                c = Client(s.port)
                c.key_exchange("3des")
                replies = []
                original = c.pl.read

                def recording_read():
                    packet = original()
                    replies.append(packet[0])
                    return packet
                c.pl.read = recording_read
                try:
                    request(c)
                except (ProtocolError, Closed):
                    pass
                check("wrong-reply=" + step, replies[-1:] == [SMSG_STDERR_DATA], repr(replies))
    finally:
        subprocess.run(["rm", "-rf", work])
    with Server("--misbehave", "no-auth-methods") as s:
        c = Client(s.port)
        c.key_exchange("3des")
        check("no-auth-methods", c.auth_mask == 0)


def logged_in_again(c):
    return c.login_password(USER, PASSWORD)


def check_disconnect_at_each_step():
    for step in ("version", "public-key", "session-key", "user", "auth", "pty", "shell"):
        with Server("--misbehave", "disconnect-at=" + step) as s:
            dropped = fails_with(lambda: full_session(s.port), Closed, ConnectionError)
            check("disconnect-at=" + step, dropped and "at step %s\n" % step in s.log())


def check_x11():
    cookie = "0123456789abcdef0123456789abcdef"
    with Server() as s:
        c = logged_in(s.port)
        check("X11 request", c.request(CMSG_X11_REQUEST_FORWARDING, string("MIT-MAGIC-COOKIE-1") +
                                       string(cookie) + uint32(0)))
        # An X client: it finds the cookie for DISPLAY and connects there.
        c.pl.send(CMSG_EXEC_CMD, string(
            "xauth list \"$DISPLAY\"; python3 -c 'import os, socket; "
            "n = int(os.environ[\"DISPLAY\"].split(\":\")[1].split(\".\")[0]); "
            "s = socket.create_connection((\"127.0.0.1\", 6000 + n)); s.sendall(b\"x-hello\"); "
            "print(s.recv(100).decode())'"))
        ptype, data = c.pl.read()
        out = b""
        while ptype == SMSG_STDOUT_DATA:
            out += Reader(data).string()
            ptype, data = c.pl.read()
        check("X11 open arrives", ptype == SMSG_X11_OPEN, str(ptype))
        channel = Reader(data).uint32()
        c.pl.send(MSG_CHANNEL_OPEN_CONFIRMATION, uint32(channel) + uint32(channel))
        ptype, data = c.pl.read()
        r = Reader(data)
        check("X11 data relayed", ptype == MSG_CHANNEL_DATA and r.uint32() == channel and r.string() == b"x-hello")
        c.pl.send(MSG_CHANNEL_DATA, uint32(channel) + string("x-reply"))
        more, _, status = c.collect()
        out += more
        check("X11 reply reaches the X client", b"x-reply" in out and status == 0, repr(out))
        check("X clients find the cookie for the session's DISPLAY", cookie.encode() in out, repr(out))


CHECKS = {
    "exec_each_cipher": check_exec_each_cipher,
    "keep_alive": check_keep_alive,
    "exec_input": check_exec_input,
    "packets_arriving_together": check_packets_arriving_together,
    "password_refused": check_password_refused,
    "rsa_login": check_rsa_login,
    "pty_shell": check_pty_shell,
    "port_open": check_port_open,
    "x11": check_x11,
    "misbehaviours": check_misbehaviours,
    "switches": check_switches,
    "session_extras": check_session_extras,
    "disconnect_at_each_step": check_disconnect_at_each_step,
    "wrong_replies": check_wrong_replies,
    "plink": check_with_plink,
}


def main(names):
    """Runs the named checks, or all; --list prints their names."""
    if names == ["--list"]:
        print(";".join(CHECKS))
        return
    unknown = [name for name in names if name not in CHECKS]
    if unknown:
        sys.exit("no such check: " + " ".join(unknown))
    for name in names or CHECKS:
        CHECKS[name]()
    print("all checks passed")


if __name__ == "__main__":
    main(sys.argv[1:])
