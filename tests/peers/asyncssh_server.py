#!/usr/bin/python3
"""An asyncssh SSH2 server for the interoperability tests, on 127.0.0.1.

Arguments: USER PASSWORD AUTHORIZED_KEYS_FILE. Prints the port it listens
on, then its Ed25519 host key ("ssh-ed25519 AAAA..."). Logs in USER with
PASSWORD or with a key of AUTHORIZED_KEYS_FILE (read at every login); runs
commands and shells through /bin/sh, on a pty when one was asked for; serves
SFTP over this machine's files; forwards connections to 127.0.0.1 only."""
import asyncio
import fcntl
import os
import pty
import struct
import sys
import termios
import warnings

warnings.filterwarnings("ignore")  # the deprecated ciphers asyncssh imports
import asyncssh  # noqa: E402

USER, PASSWORD, KEYS = sys.argv[1], sys.argv[2], sys.argv[3]


class Server(asyncssh.SSHServer):
    def connection_made(self, conn):
        self.conn = conn

    def begin_auth(self, username):
        if os.path.exists(KEYS):
            self.conn.set_authorized_keys(KEYS)
        return True

    def password_auth_supported(self):
        return True

    def validate_password(self, username, password):
        ok = username == USER and password == PASSWORD
        print("password %s for %s" % ("accepted" if ok else "refused", username), flush=True)
        return ok

    def public_key_auth_supported(self):
        return True

    def connection_requested(self, dest_host, dest_port, orig_host, orig_port):
        return dest_host in ("127.0.0.1", "localhost")


async def relay_input(process, write, close):
    while True:
        data = await process.stdin.read(65536)
        if not data:
            break
        write(data)
    close()


async def run_on_pty(process, argv, env):
    cols, rows, _, _ = process.get_terminal_size()
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))

    def controlling_tty():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    child = await asyncio.create_subprocess_exec(*argv, stdin=slave, stdout=slave, stderr=slave, env=env,
                                                 start_new_session=True, preexec_fn=controlling_tty)
    os.close(slave)
    loop = asyncio.get_running_loop()
    feeding = asyncio.ensure_future(relay_input(process, lambda d: os.write(master, d), lambda: None))
    while True:
        try:
            data = await loop.run_in_executor(None, os.read, master, 65536)
        except OSError:
            break
        if not data:
            break
        process.stdout.write(data)
    feeding.cancel()
    os.close(master)
    return await child.wait()


async def run_on_pipes(process, argv, env):
    child = await asyncio.create_subprocess_exec(*argv, stdin=asyncio.subprocess.PIPE,
                                                 stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE,
                                                 env=env)

    async def relay_output(stream, target):
        while True:
            data = await stream.read(65536)
            if not data:
                break
            target.write(data)

    feeding = asyncio.ensure_future(relay_input(process, child.stdin.write, child.stdin.close))
    await asyncio.gather(relay_output(child.stdout, process.stdout), relay_output(child.stderr, process.stderr))
    feeding.cancel()
    return await child.wait()


async def handle(process):
    env = {"PATH": "/usr/bin:/bin", "HOME": "/tmp", "PS1": "asyncssh-prompt$ "}
    argv = ["/bin/sh", "-c", process.command] if process.command else ["/bin/sh", "-i"]
    term = process.get_terminal_type()
    if term:
        env["TERM"] = term
        status = await run_on_pty(process, argv, env)
    else:
        status = await run_on_pipes(process, argv, env)
    process.exit(status if status >= 0 else 128 - status)


async def main():
    host_key = asyncssh.generate_private_key("ssh-ed25519")
    server = await asyncssh.create_server(Server, "127.0.0.1", 0, server_host_keys=[host_key],
                                          process_factory=handle, sftp_factory=True, allow_pty=True,
                                          line_editor=False, encoding=None)
    print(server.sockets[0].getsockname()[1], flush=True)
    print(host_key.export_public_key().decode().strip(), flush=True)
    await asyncio.Event().wait()


asyncio.run(main())
