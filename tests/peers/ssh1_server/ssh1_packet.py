"""SSH1 binary packets over a socket: length (type, data and check bytes),
1 to 8 bytes of padding, type, data, CRC-32; everything after the length
is encrypted once a cipher is set, and type and data are compressed once
compression has started."""
import os
import zlib

from ssh1_cipher import NoCipher
from ssh1_wire import ProtocolError, uint32

MAX_PACKET = 256 * 1024


def crc32(data):
    """SSH1's CRC-32: the standard table, zero start, no final inversion."""
    return zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


class Closed(Exception):
    pass


class PacketLayer:
    def __init__(self, sock, log):
        self.sock = sock
        self.log = log
        self.send_cipher = self.recv_cipher = NoCipher()
        self.compress = self.decompress = None
        self.inbuf = b""
        self.corrupt_next = False  # misbehaviour: one wrong CRC

    def set_ciphers(self, sending, receiving):
        self.send_cipher, self.recv_cipher = sending, receiving

    def start_compression(self, level):
        self.compress = zlib.compressobj(level)
        self.decompress = zlib.decompressobj()

    def frame(self, ptype, data=b""):
        """The bytes of one packet, encrypted."""
        payload = bytes([ptype]) + data
        if self.compress is not None:
            payload = self.compress.compress(payload) + self.compress.flush(zlib.Z_PARTIAL_FLUSH)
        length = len(payload) + 4
        padding = 8 - length % 8
        pad = os.urandom(padding) if not isinstance(self.send_cipher, NoCipher) else bytes(padding)
        body = pad + payload
        crc = crc32(body)
        if self.corrupt_next:
            crc ^= 0x5A5A5A5A
            self.corrupt_next = False
        return uint32(length) + self.send_cipher.encrypt(body + uint32(crc))

    def send(self, ptype, data=b""):
        self.send_raw(self.frame(ptype, data))

    def send_raw(self, data):
        self.sock.sendall(data)

    def _fill(self, n):
        while len(self.inbuf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Closed("the client closed the connection")
            self.inbuf += chunk

    def read_line(self, limit=255):
        """The peer's version line, without its line end."""
        while b"\n" not in self.inbuf:
            if len(self.inbuf) > limit:
                raise ProtocolError("version line too long")
            self._fill(len(self.inbuf) + 1)
        line, self.inbuf = self.inbuf.split(b"\n", 1)
        return line.rstrip(b"\r")

    def has_buffered(self):
        return len(self.inbuf) > 0

    def read(self):
        """The next packet as (type, data)."""
        self._fill(4)
        length = int.from_bytes(self.inbuf[:4], "big")
        if length < 5 or length > MAX_PACKET:
            raise ProtocolError("bad packet length %d" % length)
        padded = (length + 8) & ~7
        self._fill(4 + padded)
        body = self.recv_cipher.decrypt(self.inbuf[4:4 + padded])
        self.inbuf = self.inbuf[4 + padded:]
        if crc32(body[:-4]) != int.from_bytes(body[-4:], "big"):
            raise ProtocolError("corrupted check bytes")
        payload = body[padded - length:-4]
        if self.decompress is not None:
            payload = self.decompress.decompress(payload, MAX_PACKET)
            if self.decompress.unconsumed_tail:
                raise ProtocolError("compressed packet too large")
        if not payload:
            raise ProtocolError("empty packet")
        return payload[0], payload[1:]
