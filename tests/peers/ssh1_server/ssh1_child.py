"""The process a session runs: bash on a pseudo-terminal of the client's
size, or a command with pipes when no terminal was asked for."""
import errno
import fcntl
import os
import struct
import subprocess
import termios

SHELL = "/bin/bash"
PROMPT = "ssh1-test$ "
# Output goes out in packets of at most this much, as classic servers sent it.
READ_SIZE = 16384


def set_window_size(fd, rows, cols, xpix=0, ypix=0):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, xpix, ypix))


# The opcodes both SSH versions share: control characters, then flags by
# the termios word they live in.
_CHARACTERS = {1: "VINTR", 2: "VQUIT", 3: "VERASE", 4: "VKILL", 5: "VEOF", 6: "VEOL", 7: "VEOL2", 8: "VSTART",
               9: "VSTOP", 10: "VSUSP", 12: "VREPRINT", 13: "VWERASE", 14: "VLNEXT", 18: "VDISCARD"}
_FLAGS = {30: (0, "IGNPAR"), 31: (0, "PARMRK"), 32: (0, "INPCK"), 33: (0, "ISTRIP"), 34: (0, "INLCR"),
          35: (0, "IGNCR"), 36: (0, "ICRNL"), 38: (0, "IXON"), 39: (0, "IXANY"), 40: (0, "IXOFF"),
          41: (0, "IMAXBEL"), 50: (3, "ISIG"), 51: (3, "ICANON"), 53: (3, "ECHO"), 54: (3, "ECHOE"),
          55: (3, "ECHOK"), 56: (3, "ECHONL"), 57: (3, "NOFLSH"), 58: (3, "TOSTOP"), 59: (3, "IEXTEN"),
          60: (3, "ECHOCTL"), 61: (3, "ECHOKE"), 70: (1, "OPOST"), 72: (1, "ONLCR"), 73: (1, "OCRNL"),
          74: (1, "ONOCR"), 75: (1, "ONLRET"), 92: (2, "PARENB"), 93: (2, "PARODD")}


def apply_terminal_modes(fd, modes):
    """Sets the modes of a pty request on the terminal, as sshd does."""
    attributes = termios.tcgetattr(fd)
    for opcode, value in modes.items():
        if opcode in _CHARACTERS:
            attributes[6][getattr(termios, _CHARACTERS[opcode])] = 0 if value == 255 else value
        elif opcode in _FLAGS:
            word, name = _FLAGS[opcode]
            bit = getattr(termios, name)
            attributes[word] = attributes[word] | bit if value else attributes[word] & ~bit
        elif opcode == 91 and value:
            attributes[2] = (attributes[2] & ~termios.CSIZE) | termios.CS8
        elif opcode == 90 and value:
            attributes[2] = (attributes[2] & ~termios.CSIZE) | termios.CS7
    termios.tcsetattr(fd, termios.TCSANOW, attributes)


def _nonblocking(fd):
    fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)


def _take_terminal():
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def session_env(term, extra):
    env = {
        "PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
        "HOME": os.environ.get("HOME", "/"),
        "USER": os.environ.get("USER", "root"),
        "SHELL": SHELL,
        "PS1": PROMPT,
        "LANG": "C.UTF-8",
    }
    if term:
        env["TERM"] = term
    env.update(extra)
    return env


class Child:
    """Output comes from `out_fds` (stdout, then stderr when piped); input
    goes to `in_fd`."""

    def __init__(self, command, pty_request, extra_env):
        argv = [SHELL, "-c", command] if command is not None else [SHELL, "--noprofile", "--norc", "-i"]
        term = pty_request["term"] if pty_request else None
        env = session_env(term, extra_env)
        self.pty = pty_request is not None
        if self.pty:
            master, slave = os.openpty()
            set_window_size(slave, pty_request["rows"], pty_request["cols"], pty_request["xpix"],
                            pty_request["ypix"])
            apply_terminal_modes(slave, pty_request.get("modes", {}))
            self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env,
                                         cwd=env["HOME"], start_new_session=True, preexec_fn=_take_terminal,
                                         close_fds=True)
            os.close(slave)
            self.in_fd = master
            self.out_fds = [master]
        else:
            if command is None:
                argv = [SHELL, "--noprofile", "--norc"]
            self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, env=env, cwd=env["HOME"], start_new_session=True,
                                         close_fds=True)
            self.in_fd = self.proc.stdin.fileno()
            self.out_fds = [self.proc.stdout.fileno(), self.proc.stderr.fileno()]
        for fd in set(self.out_fds + [self.in_fd]):
            _nonblocking(fd)
        self.pending = bytearray()
        self.input_ended = False
        self.open_fds = list(self.out_fds)

    def is_stderr(self, fd):
        return not self.pty and fd == self.out_fds[1]

    def read(self, fd):
        """Bytes from `fd`; b"" at its end (also a pty whose side is gone),
        None when nothing is there just now."""
        try:
            data = os.read(fd, READ_SIZE)
        except BlockingIOError:
            return None
        except OSError as e:
            if e.errno == errno.EIO:
                data = b""
            else:
                raise
        if not data and fd in self.open_fds:
            self.open_fds.remove(fd)
        return data

    def write(self, data):
        """Queues input; it goes out as the process reads, so a process that
        writes much before it reads again cannot stall the session."""
        self.pending += data
        self.flush_input()

    def wants_input_flush(self):
        return bool(self.pending) and self.in_fd is not None

    def flush_input(self):
        try:
            while self.pending and self.in_fd is not None:
                del self.pending[:os.write(self.in_fd, self.pending)]
        except BlockingIOError:
            return
        except OSError:
            self.pending.clear()  # the process no longer reads
        if self.input_ended and not self.pending:
            self._close_pipe()

    def close_input(self):
        """The client's EOF: the pipe closes once the queued input is in."""
        if not self.pty:
            self.input_ended = True
            self.flush_input()

    def _close_pipe(self):
        if self.in_fd is not None:
            self.proc.stdin.close()
            self.in_fd = None

    def resize(self, rows, cols, xpix, ypix):
        if self.pty:
            set_window_size(self.in_fd, rows, cols, xpix, ypix)

    def exit_status(self):
        """The exit status once the process has ended, else None."""
        code = self.proc.poll()
        if code is None:
            return None
        return code if code >= 0 else 128 - code

    def kill(self, wait=True):
        """Ends the process group; `wait` False from a signal handler, which
        may have interrupted subprocess while it held its wait lock."""
        try:
            os.killpg(self.proc.pid, 9)
        except (ProcessLookupError, PermissionError):
            pass
        if wait:
            self.proc.wait()
