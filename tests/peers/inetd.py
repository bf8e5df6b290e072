#!/usr/bin/python3
# A one-service inetd for the tests: listens on a free port of 127.0.0.1
# (or of the address after --listen), prints the port, and runs the given
# program for every client with the accepted socket as its standard input,
# output and error (what telnetd expects from inetd).
import os
import signal
import socket
import sys

signal.signal(signal.SIGCHLD, signal.SIG_IGN)
args = sys.argv[1:]
address = "127.0.0.1"
if args[0] == "--listen":
    address, args = args[1], args[2:]
family = socket.AF_INET6 if ":" in address else socket.AF_INET
listener = socket.socket(family, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind((address, 0))
listener.listen(8)
print(listener.getsockname()[1], flush=True)
while True:
    client, _ = listener.accept()
    if os.fork() == 0:
        listener.close()
        for fd in (0, 1, 2):
            os.dup2(client.fileno(), fd)
        os.execv(args[0], args)
    client.close()
