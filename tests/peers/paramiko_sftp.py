"""The "sftp" subsystem of the paramiko test server: paramiko's SFTP server
over this machine's files (as the user the server runs as), or a raw
handler that a test supplies."""
import os
import runpy

import paramiko
from paramiko.sftp_server import SFTPServer
from paramiko.sftp_si import SFTPServerInterface
from paramiko.sftp_handle import SFTPHandle
from paramiko.sftp_attr import SFTPAttributes
from paramiko.sftp import SFTP_OK


def to_status(e):
    return SFTPServer.convert_errno(e.errno)


class Handle(SFTPHandle):
    def stat(self):
        try:
            return SFTPAttributes.from_stat(os.fstat(self.readfile.fileno()))
        except OSError as e:
            return to_status(e)

    def chattr(self, attr):
        return SFTP_OK


class Files(SFTPServerInterface):
    def canonicalize(self, path):
        return os.path.normpath(path if os.path.isabs(path) else "/" + path)

    def list_folder(self, path):
        try:
            out = []
            for name in os.listdir(path):
                attr = SFTPAttributes.from_stat(os.lstat(os.path.join(path, name)))
                attr.filename = name
                out.append(attr)
            return out
        except OSError as e:
            return to_status(e)

    def stat(self, path):
        try:
            return SFTPAttributes.from_stat(os.stat(path))
        except OSError as e:
            return to_status(e)

    def lstat(self, path):
        try:
            return SFTPAttributes.from_stat(os.lstat(path))
        except OSError as e:
            return to_status(e)

    def open(self, path, flags, attr):
        try:
            mode = getattr(attr, "st_mode", None) or 0o666
            fd = os.open(path, flags | getattr(os, "O_BINARY", 0), mode)
        except OSError as e:
            return to_status(e)
        writing = flags & (os.O_WRONLY | os.O_RDWR)
        f = os.fdopen(fd, ("r+b" if flags & os.O_RDWR else "wb") if writing else "rb")
        h = Handle(flags)
        h.filename = path
        h.readfile = f
        h.writefile = f if writing else None
        return h

    def mkdir(self, path, attr):
        try:
            os.mkdir(path)
        except OSError as e:
            return to_status(e)
        return SFTP_OK

    def remove(self, path):
        try:
            os.remove(path)
        except OSError as e:
            return to_status(e)
        return SFTP_OK


def install(transport, handler_path):
    """Serves "sftp" on `transport`: these files, or the function
    handler(transport, channel) of the script at `handler_path`."""
    if not handler_path:
        transport.set_subsystem_handler("sftp", SFTPServer, Files)
        return
    handler = runpy.run_path(handler_path)["handler"]

    class Raw(paramiko.SubsystemHandler):
        def start_subsystem(self, name, transport, channel):
            handler(transport, channel)

    transport.set_subsystem_handler("sftp", Raw)
