#!/usr/bin/python3
"""A paramiko SSH2 server that misbehaves on purpose after the login: the
command the client runs names what it sends. Prints the port it listens
on, then what it observed."""
import socket
import struct
import sys
import threading
import time

import paramiko
from paramiko.message import Message

USER, PASSWORD = sys.argv[1], sys.argv[2]


def raw(transport, kind, *fields):
    m = Message()
    m.add_byte(bytes([kind]))
    for f in fields:
        if isinstance(f, int):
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
    time.sleep(0.2)
    channel.send_exit_status(0)
    channel.close()


class Server(paramiko.ServerInterface):
    def __init__(self, transport):
        self.transport = transport

    def check_auth_password(self, username, password):
        ok = username == USER and password == PASSWORD
        return paramiko.AUTH_SUCCESSFUL if ok else paramiko.AUTH_FAILED

    def get_allowed_auths(self, username):
        return "password"

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED

    def check_channel_exec_request(self, channel, command):
        threading.Thread(target=scenario, args=(self.transport, channel, command.decode()), daemon=True).start()
        return True


def serve(conn, host_key):
    t = paramiko.Transport(conn)
    t.add_server_key(host_key)
    try:
        t.start_server(server=Server(t))
        t.join()
    except Exception as e:
        print("session ended: %s" % e, flush=True)


def main():
    host_key = paramiko.RSAKey.generate(1024)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, host_key), daemon=True).start()


main()
