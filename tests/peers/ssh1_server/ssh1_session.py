"""The session half of an SSH1 connection: the preparatory requests (pty,
compression, X11), then the shell or command with its data, channels and
exit status."""
import select
import time

from ssh1_channels import Channels
from ssh1_child import Child
from ssh1_wire import *  # noqa: F401,F403 (message numbers)
from ssh1_wire import ProtocolError, Reader, string, uint32

EXIT_CONFIRMATION_WAIT = 60  # a client on a busy machine can be slow


class Session:
    def __init__(self, login):
        self.login = login
        self.pl = login.pl
        self.cfg = login.cfg
        self.log = login.log
        self.pty = None
        self.env = {}
        self.child = None
        self.channels = Channels(self.pl, self.log, login.client_flags)

    def run(self):
        try:
            self.prepare()
            self.interact()
        finally:
            self.end()

    def end(self, from_signal=False):
        """Stops the session's process and channels (also on SIGTERM)."""
        if self.child:
            self.child.kill(wait=not from_signal)
            self.child = None
        self.channels.close_all()

    def prepare(self):
        """Answers requests until the shell or a command is asked for."""
        while True:
            ptype, data = self.login.read()
            r = Reader(data)
            if ptype == CMSG_REQUEST_PTY:
                self.login.drop_at("pty")
                self.pty = {"term": r.string().decode(errors="replace"), "rows": r.uint32(), "cols": r.uint32(),
                            "xpix": r.uint32(), "ypix": r.uint32()}
                self.pty["modes"] = read_terminal_modes(r)
                self.log("pty %(term)s %(rows)dx%(cols)d" % self.pty + " modes %d" % len(self.pty["modes"]))
                self.pl.send(SMSG_SUCCESS)
            elif ptype == CMSG_WINDOW_SIZE and self.pty:
                self.pty.update(rows=r.uint32(), cols=r.uint32(), xpix=r.uint32(), ypix=r.uint32())
            elif ptype == CMSG_REQUEST_COMPRESSION:
                self.request_compression(r.uint32())
            elif ptype == CMSG_X11_REQUEST_FORWARDING:
                proto, cookie = r.string().decode(errors="replace"), r.string().decode(errors="replace")
                screen = r.uint32() if self.login.client_flags & PROTOFLAG_SCREEN_NUMBER and r.left() >= 4 else 0
                self.login.wrong_reply_at("x11")
                env = self.channels.x11_listen(proto, cookie, screen)
                if env:
                    self.env.update(env)
                self.pl.send(SMSG_SUCCESS if env else SMSG_FAILURE)
            elif ptype == CMSG_MAX_PACKET_SIZE:
                self.pl.send(SMSG_SUCCESS)
            elif ptype == CMSG_EXEC_SHELL:
                self.login.drop_at("shell")
                self.log("shell")
                self.child = Child(None, self.pty, self.env)
                return
            elif ptype == CMSG_EXEC_CMD:
                command = r.string().decode(errors="replace")
                self.log("exec %r" % command)
                self.child = Child(command, self.pty, self.env)
                return
            else:
                self.log("refused request %d" % ptype)
                self.pl.send(SMSG_FAILURE)

    def request_compression(self, level):
        self.login.wrong_reply_at("compression")
        if self.cfg.no_compression or not 1 <= level <= 9:
            self.log("compression level %d refused" % level)
            self.pl.send(SMSG_FAILURE)
            return
        self.pl.send(SMSG_SUCCESS)
        self.pl.start_compression(level)
        self.log("compression level %d" % level)

    def interact(self):
        self.misbehave_in_session()
        next_ping = time.time() + self.cfg.keepalive if self.cfg.keepalive else None
        while True:
            if next_ping is not None and time.time() >= next_ping:
                self.pl.send(MSG_IGNORE, string("server keep-alive"))
                next_ping = time.time() + self.cfg.keepalive
            if not self.child.open_fds:
                status = self.child.exit_status()
                if status is not None:
                    return self.finish(status)
            elif self.child.exit_status() is not None:
                self.drain()
                continue
            if self.pl.has_buffered():
                # Packets that came in one read with the shell or command
                # request: the socket will not signal them again.
                self.client_packets()
            fds = [self.pl.sock] + self.child.open_fds + self.channels.read_fds()
            writing = ([self.child.in_fd] if self.child.wants_input_flush() else []) + self.channels.write_fds()
            readable, writable, _ = select.select(fds, writing, [], 0.1)
            for fd in writable:
                if fd == self.child.in_fd:
                    self.child.flush_input()
                else:
                    self.channels.writable(fd)
            for fd in readable:
                if fd is self.pl.sock:
                    self.client_packets()
                elif fd in self.child.open_fds:
                    self.child_output(fd)
                else:
                    self.channels.readable(fd)

    def misbehave_in_session(self):
        """What goes out as the session starts: a DEBUG with keep-alives, and
        the hostile messages a sound client must survive."""
        if self.cfg.keepalive:
            self.pl.send(MSG_DEBUG, string("the session has started"))
        if self.cfg.misbehave == "stray-channel":
            self.log("sending data and a close for channels never opened")
            self.pl.send(MSG_CHANNEL_DATA, uint32(4242) + string("stray data"))
            self.pl.send(MSG_CHANNEL_CLOSE, uint32(4243))
        elif self.cfg.misbehave == "bad-string":
            self.log("sending output whose string runs past its packet")
            self.pl.send(SMSG_STDOUT_DATA, uint32(0x7FFFFFF0) + b"short")

    def client_packets(self):
        """What the client sent; a keep-alive alone must not wait for more."""
        while True:
            packet = self.login.read_one()
            if packet is not None:
                self.client_packet(*packet)
            if not self.pl.has_buffered():
                return

    def drain(self):
        """Everything the ended process left in its pipes or pty."""
        for fd in list(self.child.open_fds):
            while fd in self.child.open_fds and self.child_output(fd):
                pass
            if fd in self.child.open_fds:
                self.child.open_fds.remove(fd)

    def child_output(self, fd):
        data = self.child.read(fd)
        if data:
            self.pl.send(SMSG_STDERR_DATA if self.child.is_stderr(fd) else SMSG_STDOUT_DATA, string(data))
        return data

    def finish(self, status):
        self.log("exit status %d" % status)
        self.pl.send(SMSG_EXITSTATUS, uint32(status))
        self.pl.sock.settimeout(EXIT_CONFIRMATION_WAIT)
        deadline = time.time() + EXIT_CONFIRMATION_WAIT
        while time.time() < deadline:
            ptype, data = self.login.read()
            if ptype == CMSG_EXIT_CONFIRMATION:
                self.log("exit confirmed")
                return
            self.client_packet(ptype, data)
        raise ProtocolError("no exit confirmation")

    def client_packet(self, ptype, data):
        r = Reader(data)
        if ptype == CMSG_STDIN_DATA:
            self.child.write(r.string())
        elif ptype == CMSG_EOF:
            self.child.close_input()
        elif ptype == CMSG_WINDOW_SIZE:
            rows, cols, xpix, ypix = r.uint32(), r.uint32(), r.uint32(), r.uint32()
            self.log("window size %dx%d" % (rows, cols))
            self.child.resize(rows, cols, xpix, ypix)
        elif ptype == MSG_PORT_OPEN:
            self.channels.port_open(data)
        elif ptype == MSG_CHANNEL_OPEN_CONFIRMATION:
            self.channels.open_confirmation(data)
        elif ptype == MSG_CHANNEL_OPEN_FAILURE:
            self.channels.open_failure(data)
        elif ptype == MSG_CHANNEL_DATA:
            self.channels.data(data)
        elif ptype == MSG_CHANNEL_CLOSE:
            self.channels.close(data)
        elif ptype == MSG_CHANNEL_CLOSE_CONFIRMATION:
            self.channels.close_confirmation(data)
        elif ptype == CMSG_EXIT_CONFIRMATION:
            pass
        else:
            self.log("unexpected message %d in the session" % ptype)


def read_terminal_modes(r):
    """The pty request's modes as the protocol description encodes them:
    one-byte arguments below 128, 32-bit ones from 128 to 159 and for the
    speeds (192, 193); any other opcode from 160 ends the list."""
    modes = {}
    while r.left() > 0:
        opcode = r.byte()
        if opcode == 0:
            break
        if opcode < 128:
            modes[opcode] = r.byte()
        elif opcode < 160 or opcode in (192, 193):
            modes[opcode] = r.uint32()
        else:
            break
    return modes
