"""SSH1 wire encoding: integers, strings, multiple-precision integers and a
reader that refuses to run past the end of a message."""
import struct

# Message numbers of protocol 1.5.
MSG_DISCONNECT = 1
SMSG_PUBLIC_KEY = 2
CMSG_SESSION_KEY = 3
CMSG_USER = 4
CMSG_AUTH_RSA = 6
SMSG_AUTH_RSA_CHALLENGE = 7
CMSG_AUTH_RSA_RESPONSE = 8
CMSG_AUTH_PASSWORD = 9
CMSG_REQUEST_PTY = 10
CMSG_WINDOW_SIZE = 11
CMSG_EXEC_SHELL = 12
CMSG_EXEC_CMD = 13
SMSG_SUCCESS = 14
SMSG_FAILURE = 15
CMSG_STDIN_DATA = 16
SMSG_STDOUT_DATA = 17
SMSG_STDERR_DATA = 18
CMSG_EOF = 19
SMSG_EXITSTATUS = 20
MSG_CHANNEL_OPEN_CONFIRMATION = 21
MSG_CHANNEL_OPEN_FAILURE = 22
MSG_CHANNEL_DATA = 23
MSG_CHANNEL_CLOSE = 24
MSG_CHANNEL_CLOSE_CONFIRMATION = 25
SMSG_X11_OPEN = 27
CMSG_PORT_FORWARD_REQUEST = 28
MSG_PORT_OPEN = 29
CMSG_AGENT_REQUEST_FORWARDING = 30
MSG_IGNORE = 32
CMSG_EXIT_CONFIRMATION = 33
CMSG_X11_REQUEST_FORWARDING = 34
MSG_DEBUG = 36
CMSG_REQUEST_COMPRESSION = 37
CMSG_MAX_PACKET_SIZE = 38

CIPHER_NONE, CIPHER_IDEA, CIPHER_DES, CIPHER_3DES, CIPHER_BLOWFISH = 0, 1, 2, 3, 6
CIPHER_NUMBERS = {"des": CIPHER_DES, "3des": CIPHER_3DES, "blowfish": CIPHER_BLOWFISH}
AUTH_RSA, AUTH_PASSWORD = 2, 3

# Protocol flags: the screen number in the X11 request, the originator in
# port and X11 opens.
PROTOFLAG_SCREEN_NUMBER = 1
PROTOFLAG_HOST_IN_FWD_OPEN = 2


class ProtocolError(Exception):
    pass


def uint32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def string(data):
    if isinstance(data, str):
        data = data.encode()
    return uint32(len(data)) + data


def int_bytes(v):
    """The big-endian bytes of v without leading zeros (as BN_bn2bin)."""
    return v.to_bytes((v.bit_length() + 7) // 8, "big")


def mpint(v):
    return struct.pack(">H", v.bit_length()) + int_bytes(v)


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise ProtocolError("message too short")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def byte(self):
        return self.take(1)[0]

    def uint32(self):
        return struct.unpack(">I", self.take(4))[0]

    def string(self):
        return self.take(self.uint32())

    def mpint(self):
        bits = struct.unpack(">H", self.take(2))[0]
        return int.from_bytes(self.take((bits + 7) // 8), "big")

    def rest(self):
        return self.take(len(self.data) - self.pos)

    def left(self):
        return len(self.data) - self.pos
