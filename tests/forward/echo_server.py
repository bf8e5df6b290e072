#!/usr/bin/python3
# An echo server on 127.0.0.1:PORT: every client gets back what it sends;
# the client's end of stream ends the reply too (a half-close each way).
import socket
import sys
import threading


def serve(client):
    with client:
        while True:
            data = client.recv(65536)
            if not data:
                break
            client.sendall(data)
        client.shutdown(socket.SHUT_WR)


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", int(sys.argv[1])))
listener.listen(128)
while True:
    connection, _ = listener.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
