"""A minimal SSH1 client, only to check the test server by itself: the key
exchange, password or RSA login, a command or a shell, its output and exit
status."""
import hashlib
import os
import socket

import ssh1_cipher
import ssh1_rsa
from ssh1_packet import PacketLayer
from ssh1_wire import *  # noqa: F401,F403 (message numbers)
from ssh1_wire import ProtocolError, Reader, int_bytes, mpint, string, uint32


class Client:
    def __init__(self, port, timeout=60):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.pl = PacketLayer(self.sock, lambda text: None)
        self.server_version = self.pl.read_line()
        self.pl.send_raw(b"SSH-1.5-selfcheck\n")

    def expect(self, wanted):
        ptype, data = self.pl.read()
        if ptype != wanted:
            raise ProtocolError("expected message %d, got %d" % (wanted, ptype))
        return data

    def key_exchange(self, cipher_name):
        r = Reader(self.expect(SMSG_PUBLIC_KEY))
        cookie = r.take(8)
        r.uint32()
        server_key = ssh1_rsa.Key(e=r.mpint(), n=r.mpint())
        r.uint32()
        self.host_key = ssh1_rsa.Key(e=r.mpint(), n=r.mpint())
        r.uint32()
        self.cipher_mask, self.auth_mask = r.uint32(), r.uint32()
        self.session_id = hashlib.md5(int_bytes(self.host_key.n) + int_bytes(server_key.n) + cookie).digest()
        key = os.urandom(32)
        value = int.from_bytes(bytes(a ^ b for a, b in zip(key[:16], self.session_id)) + key[16:], "big")
        for k in sorted((server_key, self.host_key), key=lambda k: k.n):
            value = ssh1_rsa.public_encrypt(k, value)
        number = CIPHER_NUMBERS[cipher_name]
        self.pl.send(CMSG_SESSION_KEY, bytes([number]) + cookie + mpint(value) + uint32(3))
        self.pl.set_ciphers(*ssh1_cipher.make(number, key))
        self.expect(SMSG_SUCCESS)

    def login_password(self, user, password):
        self.pl.send(CMSG_USER, string(user))
        if self.pl.read()[0] == SMSG_SUCCESS:
            return True
        self.pl.send(CMSG_AUTH_PASSWORD, string(password))
        return self.pl.read()[0] == SMSG_SUCCESS

    def login_rsa(self, user, key):
        self.pl.send(CMSG_USER, string(user))
        if self.pl.read()[0] == SMSG_SUCCESS:
            return True
        self.pl.send(CMSG_AUTH_RSA, mpint(key.n))
        ptype, data = self.pl.read()
        if ptype != SMSG_AUTH_RSA_CHALLENGE:
            return False
        challenge = ssh1_rsa.private_decrypt(key, Reader(data).mpint())
        response = hashlib.md5(int_bytes(challenge).rjust(32, b"\x00") + self.session_id).digest()
        self.pl.send(CMSG_AUTH_RSA_RESPONSE, response)
        return self.pl.read()[0] == SMSG_SUCCESS

    def request(self, ptype, data=b""):
        """Sends a preparatory request; whether the server agreed."""
        self.pl.send(ptype, data)
        return self.pl.read()[0] == SMSG_SUCCESS

    def request_pty(self, term, rows, cols):
        return self.request(CMSG_REQUEST_PTY, string(term) + uint32(rows) + uint32(cols) + uint32(0) +
                            uint32(0) + b"\x00")

    def collect(self, until=None):
        """Output until the exit status (confirmed), or until `until` shows
        up in stdout; (stdout, stderr, status or None)."""
        out, err = b"", b""
        while True:
            ptype, data = self.pl.read()
            if ptype == SMSG_STDOUT_DATA:
                out += Reader(data).string()
                if until is not None and until in out:
                    return out, err, None
            elif ptype == SMSG_STDERR_DATA:
                err += Reader(data).string()
            elif ptype == SMSG_EXITSTATUS:
                self.pl.send(CMSG_EXIT_CONFIRMATION)
                return out, err, Reader(data).uint32()

    def close(self):
        self.sock.close()
