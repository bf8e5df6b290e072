#!/usr/bin/python3
"""A paramiko SSH2 server that lets the test user in only through
keyboard-interactive questions. With "two" it asks a one-time code (echoed)
and the password (not echoed) in one round; with "password" it asks only
"Password: ". Prints its port, then one line per answer round."""
import socket
import sys
import time
import threading

import paramiko

USER, PASSWORD, MODE = sys.argv[1], sys.argv[2], sys.argv[3]
CODE = "424242"


class Server(paramiko.ServerInterface):
    def __init__(self):
        self.shell = threading.Event()

    def get_allowed_auths(self, username):
        return "keyboard-interactive"

    def check_auth_interactive(self, username, submethods):
        if username != USER:
            return paramiko.AUTH_FAILED
        query = paramiko.server.InteractiveQuery("Two-step login", "Answer both.\n\x1b[2J")
        if MODE == "two":
            query.add_prompt("One-time code: ", True)
        query.add_prompt("Password: ", False)
        return query

    def check_auth_interactive_response(self, responses):
        expected = [CODE, PASSWORD] if MODE == "two" else [PASSWORD]
        ok = list(responses) == expected
        print("answers %s" % ("accepted" if ok else "refused"), flush=True)
        return paramiko.AUTH_SUCCESSFUL if ok else paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

    def check_channel_shell_request(self, channel):
        self.shell.set()
        return True

    def check_channel_pty_request(self, *args):
        return True


def serve(conn, host_key):
    t = paramiko.Transport(conn)
    t.add_server_key(host_key)
    try:
        server = Server()
        t.start_server(server=server)
        chan = t.accept(30)
        # The greeting follows the shell request's reply.
        if chan is not None and server.shell.wait(30):
            time.sleep(0.2)
            chan.send(b"kbd-interactive shell ready\r\n")
        t.join()
    except Exception as e:  # a test client that hangs up is normal
        print("session ended: %s" % e, flush=True)


def main():
    host_key = paramiko.RSAKey.generate(2048)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, host_key), daemon=True).start()


main()
