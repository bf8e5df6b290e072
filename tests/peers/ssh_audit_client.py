"""ssh-audit's client audit (ssh-audit -c) held to the loopback.

ssh-audit listens on every address of the machine; the tests' peers listen
on 127.0.0.1 only, so its sockets are bound there. Prints "listening" once
the socket accepts, then ssh-audit's report of the one client that comes.
Usage: ssh_audit_client.py PORT
"""
import socket
import sys


class LoopbackSocket(socket.socket):
    def bind(self, address):
        if self.family != socket.AF_INET:
            raise OSError("IPv4 loopback only")
        super().bind(("127.0.0.1",) + tuple(address[1:]))

    def listen(self, *args):
        super().listen(*args)
        print("listening", flush=True)


socket.socket = LoopbackSocket

from ssh_audit.ssh_audit import main  # noqa: E402

sys.argv = ["ssh-audit", "--no-colors", "--client-audit", "--port=" + sys.argv[1], "--timeout=30"]
sys.exit(main())
