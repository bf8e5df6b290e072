#!/usr/bin/python3
"""A paramiko SSH2 server that misbehaves on purpose after the login: the
command the client runs names what it sends. Prints the port it listens
on, then what it observed.

Options after the user and password, as name=value:
  version=TEXT  the version string it announces (an old one selects the
                client's compatibility flags)
  key=ecdsa     an ECDSA host key instead of RSA (old versions' flags
                verify RSA signatures with MD5)
  window=N      the window it gives the client's channels
A shell with X11 forwarding opens an X11 channel and floods it; a shell
without shows a line and ends the connection with a DISCONNECT and a
reason."""
import socket
import struct
import sys
import threading
import time

import paramiko
from paramiko.message import Message

USER, PASSWORD = sys.argv[1], sys.argv[2]
OPTIONS = dict(a.split("=", 1) for a in sys.argv[3:])


def raw(transport, kind, *fields):
    m = Message()
    m.add_byte(bytes([kind]))
    for f in fields:
        if isinstance(f, bool):
            m.add_boolean(f)
        elif isinstance(f, int):
            m.add_int(f)
        else:
            m.add_string(f)
    transport._send_user_message(m)


def scenario(transport, channel, name):
    time.sleep(0.2)
    peer = channel.remote_chanid
    if name == "unknown-channel-data":
        raw(transport, 94, 77, b"lost")
        channel.sendall(b"after\n")
    elif name == "stream-2":
        raw(transport, 95, peer, 2, b"odd")
    elif name == "window-overflow":
        raw(transport, 93, peer, 0xFFFFFFFF)
        raw(transport, 93, peer, 0xFFFFFFFF)
        channel.sendall(b"ok\n")
    elif name == "unknown-adjust":
        raw(transport, 93, 55, 100)
    elif name == "global-request":
        reply = transport.global_request("ask@talvine.test", wait=True)
        channel.sendall(b"refused\n" if reply is None else b"accepted\n")
    elif name == "disconnect":
        channel.sendall(b"part\n")
        time.sleep(0.2)
        transport.sock.shutdown(socket.SHUT_RDWR)
        return
    elif name == "close-now":
        channel.close()
        return
    elif name == "echo":
        # One line back, once the client sends it.
        line = b""
        while not line.endswith(b"\n"):
            got = channel.recv(1)
            if not got:
                return
            line += got
        channel.sendall(line)
    elif name == "no-window":
        # Never reads, so the client's window is never raised.
        while transport.is_active():
            time.sleep(0.1)
        return
    elif name == "unknown-message":
        # A type no one defined; the answer must name this very packet.
        answered = threading.Event()
        sent = []

        def on_unimplemented(t, m):
            sent.append(m.get_int())
            answered.set()

        transport._handler_table = dict(transport._handler_table)
        transport._handler_table[paramiko.common.MSG_UNIMPLEMENTED] = on_unimplemented
        # The writer's lock keeps other packets from taking the number.
        with transport.packetizer._Packetizer__write_lock:
            sequence = transport.packetizer._Packetizer__sequence_number_out
            raw(transport, 200, b"what is this")
        if not answered.wait(20):
            channel.sendall(b"no answer\n")
        elif sent[0] != sequence:
            channel.sendall(b"answered %d for %d\n" % (sent[0], sequence))
        else:
            channel.sendall(b"answered\n")
    elif name == "unimplemented":
        raw(transport, 3, 12345)
        channel.sendall(b"after\n")
    elif name == "ext-info":
        # As a server sends it after a later key exchange.
        raw(transport, 7, 1, b"server-sig-algs", b"rsa-sha2-256")
        channel.sendall(b"after\n")
    elif name == "request-flood":
        # Requests that want a reply, as fast as the client takes them,
        # while the transport's reader is held (see the exec request).
        try:
            while True:
                raw(transport, 98, peer, b"flood@talvine.test", True)
        except Exception:
            return
    time.sleep(0.2)
    channel.send_exit_status(0)
    channel.close()


def disconnect_with_reason(transport, channel):
    time.sleep(0.3)
    channel.sendall(b"hostile shell ready\r\n")
    time.sleep(0.5)
    raw(transport, 1, 11, b"Maintenance window: back at noon", b"")
    time.sleep(0.2)
    transport.sock.shutdown(socket.SHUT_RDWR)


def x11_setup(protocol, cookie):
    # The client's setup packet (little-endian) with the cookie the client
    # gave in its x11-req, so the flood passes the client's check.
    name = protocol.encode()
    data = bytes.fromhex(cookie.decode() if isinstance(cookie, bytes) else cookie)
    pad = lambda b: b + b"\0" * (-len(b) % 4)
    return b"l\0" + struct.pack("<HHHH", 11, 0, len(name), len(data)) + b"\0\0" + pad(name) + pad(data)


def x11_flood(transport, protocol, cookie):
    channel = transport.open_x11_channel(("127.0.0.1", 6010))
    block = b"x" * 32768
    try:
        channel.sendall(x11_setup(protocol, cookie))
        while True:
            channel.sendall(block)
    except Exception:
        return


class Server(paramiko.ServerInterface):
    def __init__(self, transport):
        self.transport = transport
        self.x11 = False

    def check_auth_password(self, username, password):
        ok = username == USER and password == PASSWORD
        return paramiko.AUTH_SUCCESSFUL if ok else paramiko.AUTH_FAILED

    def get_allowed_auths(self, username):
        return "password"

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED

    def check_channel_exec_request(self, channel, command):
        threading.Thread(target=scenario, args=(self.transport, channel, command.decode()), daemon=True).start()
        if command == b"request-flood":
            threading.Event().wait()  # the transport reads nothing more
        return True

    def check_channel_x11_request(self, channel, single_connection, auth_protocol, auth_cookie, screen_number):
        self.x11 = (auth_protocol, auth_cookie)
        return True

    def check_channel_pty_request(self, channel, term, width, height, pixelwidth, pixelheight, modes):
        return True

    def check_channel_shell_request(self, channel):
        if self.x11:
            threading.Thread(target=x11_flood, args=(self.transport,) + self.x11, daemon=True).start()
        else:
            threading.Thread(target=disconnect_with_reason, args=(self.transport, channel), daemon=True).start()
        return True


def serve(conn, host_key):
    t = paramiko.Transport(conn, default_window_size=int(OPTIONS.get("window", 2097152)))
    if "version" in OPTIONS:
        t.local_version = OPTIONS["version"]
        # An old server's MAC: its 16-byte MAC key flag holds for hmac-md5.
        t.get_security_options().digests = ("hmac-md5",)
    t.add_server_key(host_key)
    try:
        t.start_server(server=Server(t))
        t.join()
    except Exception as e:
        print("session ended: %s" % e, flush=True)


def main():
    host_key = paramiko.ECDSAKey.generate() if OPTIONS.get("key") == "ecdsa" else paramiko.RSAKey.generate(1024)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, host_key), daemon=True).start()


main()
