"""Channels of an SSH1 session: TCP streams the client opens with PORT_OPEN
(connected on the loopback only) and X11 connections the server opens with
X11_OPEN from a display it listens on for the shell."""
import ipaddress
import os
import shutil
import socket
import subprocess
import tempfile

from ssh1_child import READ_SIZE
from ssh1_wire import (MSG_CHANNEL_CLOSE, MSG_CHANNEL_CLOSE_CONFIRMATION, MSG_CHANNEL_DATA,
                       MSG_CHANNEL_OPEN_CONFIRMATION, MSG_CHANNEL_OPEN_FAILURE, PROTOFLAG_HOST_IN_FWD_OPEN,
                       SMSG_X11_OPEN, Reader, string, uint32)

X11_FIRST_DISPLAY = 10
X11_LAST_DISPLAY = 200


def is_loopback(host):
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


class Channel:
    """Each direction closes on its own: a side whose input ends sends CLOSE
    (input EOF), the other answers CLOSE_CONFIRMATION (output closed). The
    channel is gone once both directions are closed and confirmed."""

    def __init__(self, sock, remote):
        self.sock = sock
        self.remote = remote  # the client's number; None until confirmed
        self.sent_close = False  # the socket ended; our CLOSE is out
        self.got_close = False  # the client's input ended (and we confirmed)
        self.got_confirmation = False
        self.pending = bytearray()  # client data the socket has not taken yet
        self.shut = False

    def done(self):
        return self.sent_close and self.got_close and self.got_confirmation and not self.pending

    def flush(self):
        """Writes what the socket takes now; after the client's CLOSE and the
        last byte, the socket's write side is shut."""
        try:
            while self.pending:
                del self.pending[:self.sock.send(self.pending)]
        except BlockingIOError:
            return
        except OSError:
            self.pending.clear()  # the target has gone
        if self.got_close and not self.shut:
            self.shut = True
            try:
                self.sock.shutdown(socket.SHUT_WR)
            except OSError:
                pass


class Channels:
    def __init__(self, layer, log, client_flags):
        self.pl = layer
        self.log = log
        self.client_flags = client_flags
        self.table = {}
        self.next_id = 0
        self.x11_listener = None
        self.x11_dir = None

    def _add(self, sock, remote):
        number = self.next_id
        self.next_id += 1
        # Never blocking: a target slow to read must not stall the session.
        sock.setblocking(False)
        self.table[number] = Channel(sock, remote)
        return number

    def read_fds(self):
        """Sockets whose data goes to the client, and the X11 listener."""
        fds = [ch.sock for ch in self.table.values() if ch.remote is not None and not ch.sent_close]
        return fds + ([self.x11_listener] if self.x11_listener else [])

    def write_fds(self):
        """Sockets with client data waiting for them."""
        return [ch.sock for ch in self.table.values() if ch.pending]

    def writable(self, sock):
        for number, ch in list(self.table.items()):
            if ch.sock is sock:
                ch.flush()
                self._forget_if_done(number)

    # -- from the client ------------------------------------------------

    def port_open(self, data):
        r = Reader(data)
        remote, host, port = r.uint32(), r.string().decode(errors="replace"), r.uint32()
        if not is_loopback(host):
            self.log("refused PORT_OPEN to %s:%d (not the loopback)" % (host, port))
            self.pl.send(MSG_CHANNEL_OPEN_FAILURE, uint32(remote))
            return
        try:
            sock = socket.create_connection((host, port), timeout=5)
            sock.settimeout(None)
        except OSError as e:
            self.log("PORT_OPEN to %s:%d failed: %s" % (host, port, e))
            self.pl.send(MSG_CHANNEL_OPEN_FAILURE, uint32(remote))
            return
        number = self._add(sock, remote)
        self.log("PORT_OPEN to %s:%d as channel %d" % (host, port, number))
        self.pl.send(MSG_CHANNEL_OPEN_CONFIRMATION, uint32(remote) + uint32(number))

    def open_confirmation(self, data):
        r = Reader(data)
        number, remote = r.uint32(), r.uint32()
        ch = self.table.get(number)
        if ch is not None and ch.remote is None:
            ch.remote = remote
            self.log("channel %d confirmed as %d" % (number, remote))

    def open_failure(self, data):
        number = Reader(data).uint32()
        ch = self.table.pop(number, None)
        if ch is not None:
            ch.sock.close()
            self.log("channel %d refused by the client" % number)

    def data(self, data):
        r = Reader(data)
        ch = self.table.get(r.uint32())
        payload = r.string()
        if ch is not None and ch.remote is not None and not ch.got_close:
            ch.pending += payload
            ch.flush()

    def close(self, data):
        """The client's side of a stream ended: no more writing to the socket."""
        number = Reader(data).uint32()
        ch = self.table.get(number)
        if ch is None or ch.got_close:
            return
        if ch.remote is None:  # an X11 open the client gave up on
            self.table.pop(number).sock.close()
            return
        ch.got_close = True
        ch.flush()
        self.pl.send(MSG_CHANNEL_CLOSE_CONFIRMATION, uint32(ch.remote))
        self.log("channel %d closed by the client" % number)
        self._forget_if_done(number)

    def close_confirmation(self, data):
        number = Reader(data).uint32()
        ch = self.table.get(number)
        if ch is not None and ch.sent_close:
            ch.got_confirmation = True
            self.log("channel %d close confirmed" % number)
            self._forget_if_done(number)

    def _forget_if_done(self, number):
        if self.table[number].done():
            self.table.pop(number).sock.close()

    # -- from the sockets -----------------------------------------------

    def readable(self, sock):
        if sock is self.x11_listener:
            self.x11_accept()
            return
        found = [(n, c) for n, c in self.table.items() if c.sock is sock]
        if not found:
            return  # closed by a message handled in the same round
        number, ch = found[0]
        try:
            chunk = sock.recv(READ_SIZE)
        except BlockingIOError:
            return
        except OSError:
            chunk = b""
        if chunk:
            self.pl.send(MSG_CHANNEL_DATA, uint32(ch.remote) + string(chunk))
        else:
            ch.sent_close = True
            self.pl.send(MSG_CHANNEL_CLOSE, uint32(ch.remote))
            self.log("channel %d ended on the server side" % number)
            self._forget_if_done(number)

    # -- X11 ------------------------------------------------------------

    def x11_listen(self, proto, cookie, screen):
        """Listens on a free display of 127.0.0.1; the session's DISPLAY and
        XAUTHORITY, or None."""
        for display in range(X11_FIRST_DISPLAY, X11_LAST_DISPLAY):
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                sock.bind(("127.0.0.1", 6000 + display))
            except OSError:
                sock.close()
                continue
            sock.listen(8)
            self.x11_listener = sock
            self.x11_dir = tempfile.mkdtemp(prefix="ssh1-x11-")
            xauthority = os.path.join(self.x11_dir, "Xauthority")
            # Xlib looks up the cookie of a "localhost" display under the
            # local host name, which "unix:N" stands for.
            subprocess.run(["xauth", "-q", "-f", xauthority, "add", "unix:%d" % display, proto, cookie],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
            self.log("X11 display localhost:%d.%d" % (display, screen))
            return {"DISPLAY": "localhost:%d.%d" % (display, screen), "XAUTHORITY": xauthority}
        return None

    def x11_accept(self):
        sock, peer = self.x11_listener.accept()
        number = self._add(sock, None)
        data = uint32(number)
        if self.client_flags & PROTOFLAG_HOST_IN_FWD_OPEN:
            data += string("%s port %d" % peer)
        self.log("X11 connection as channel %d" % number)
        self.pl.send(SMSG_X11_OPEN, data)

    def close_all(self):
        for ch in self.table.values():
            ch.sock.close()
        self.table.clear()
        if self.x11_listener:
            self.x11_listener.close()
            self.x11_listener = None
        if self.x11_dir:
            shutil.rmtree(self.x11_dir, ignore_errors=True)
            self.x11_dir = None
