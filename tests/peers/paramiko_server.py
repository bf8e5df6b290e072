#!/usr/bin/python3
"""A paramiko SSH2 server for the tests: password login for the test user,
plain "zlib" compression, the classic algorithms. Prints the port it
listens on, then one line per login."""
import socket
import sys
import threading

import logging

import paramiko

logging.basicConfig(stream=sys.stderr, level=logging.INFO)

USER, PASSWORD = sys.argv[1], sys.argv[2]


class Server(paramiko.ServerInterface):
    def check_auth_password(self, username, password):
        if username == USER and password == PASSWORD:
            print("Accepted password for %s" % username, flush=True)
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def get_allowed_auths(self, username):
        return "password"

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED


def serve(conn, host_key):
    t = paramiko.Transport(conn)
    t.use_compression(True)
    t.get_security_options().compression = ("zlib", "none")
    t.add_server_key(host_key)
    try:
        t.start_server(server=Server())
        t.join()
    except Exception as e:  # a test client that hangs up is normal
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
