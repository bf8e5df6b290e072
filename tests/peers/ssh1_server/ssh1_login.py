"""The login half of an SSH1 connection: version exchange, the server-key /
host-key exchange of the session key, and user authentication by password
or RSA challenge. Misbehaviours of these steps live here too."""
import hashlib
import os

import ssh1_cipher
import ssh1_rsa
from ssh1_deattack import cancelling_positions
from ssh1_wire import *  # noqa: F401,F403 (message numbers)
from ssh1_wire import ProtocolError, Reader, int_bytes, mpint, string, uint32

VERSION = b"SSH-1.5-TalvineTestSSH1_1.0\n"
SERVER_FLAGS = PROTOFLAG_HOST_IN_FWD_OPEN
MAX_AUTH_FAILURES = 10


class Dropped(Exception):
    """The connection is dropped on purpose (--misbehave disconnect-at)."""


class Login:
    def __init__(self, layer, cfg, host_key, log):
        self.pl = layer
        self.cfg = cfg
        self.host_key = host_key
        self.log = log
        self.session_id = None
        self.client_flags = 0

    def drop_at(self, step):
        if self.cfg.disconnect_at == step:
            self.log("dropping the connection at step %s" % step)
            raise Dropped(step)

    def wrong_reply_at(self, step):
        """With --misbehave wrong-reply=STEP: answers the request of STEP with
        a message no client expects there, then waits for it to hang up."""
        if self.cfg.wrong_reply != step:
            return
        self.log("answering %s with SMSG_STDERR_DATA" % step)
        self.pl.send(SMSG_STDERR_DATA, string("not the reply you expect\n"))
        while True:
            self.pl.read()  # until the client closes (Closed ends it)

    def disconnect(self, reason):
        self.log("disconnect: %s" % reason)
        self.pl.send(MSG_DISCONNECT, string(reason))
        raise ProtocolError(reason)

    def read_one(self):
        """The next packet; None for IGNORE and DEBUG (logged)."""
        ptype, data = self.pl.read()
        if ptype == MSG_IGNORE:
            self.log("IGNORE received: %r" % Reader(data).string())
        elif ptype == MSG_DEBUG:
            self.log("DEBUG received: %r" % Reader(data).string())
        elif ptype == MSG_DISCONNECT:
            raise ProtocolError("the client disconnected: %r" % Reader(data).string())
        else:
            return ptype, data
        return None

    def read(self):
        """The next packet that is not IGNORE or DEBUG."""
        while True:
            packet = self.read_one()
            if packet is not None:
                return packet

    def run(self):
        """Logs the user in; the user name."""
        self.exchange_versions()
        self.exchange_keys()
        return self.authenticate()

    # -- version --------------------------------------------------------

    def exchange_versions(self):
        self.drop_at("version")
        self.pl.send_raw(VERSION)
        line = self.pl.read_line()
        self.log("client version: %r" % line)
        if not line.startswith(b"SSH-1."):
            self.pl.send_raw(b"Protocol major versions differ.\n")
            raise ProtocolError("client version %r" % line)

    # -- key exchange ---------------------------------------------------

    def cipher_mask(self):
        mask = 0
        for name in self.cfg.ciphers:
            mask |= 1 << CIPHER_NUMBERS[name]
        if self.cfg.misbehave == "no-cipher":
            # Only IDEA (which nobody has) besides what --ciphers named.
            mask = (1 << CIPHER_IDEA) | (mask if self.cfg.ciphers_given else 0)
        return mask

    def server_key(self):
        bits = self.cfg.server_key_bits
        if self.cfg.misbehave == "close-keys":
            bits = self.host_key.bits - 64  # inside the 128 bits a client must see
        return ssh1_rsa.generate(bits)

    def exchange_keys(self):
        self.drop_at("public-key")
        if self.cfg.misbehave == "endless":
            self.send_endless()
        server_key = self.server_key()
        host = self.host_key
        cookie = os.urandom(8)
        auth_mask = 1 << AUTH_PASSWORD
        if self.cfg.authorized_keys:
            auth_mask |= 1 << AUTH_RSA
        if self.cfg.misbehave == "no-auth-methods":
            auth_mask = 0
        mask = self.cipher_mask()
        self.pl.send(SMSG_PUBLIC_KEY,
                     cookie + uint32(server_key.bits) + mpint(server_key.e) + mpint(server_key.n) +
                     uint32(host.bits) + mpint(host.e) + mpint(host.n) +
                     uint32(SERVER_FLAGS) + uint32(mask) + uint32(auth_mask))

        ptype, data = self.read()
        if ptype != CMSG_SESSION_KEY:
            self.disconnect("expected the session key, got message %d" % ptype)
        r = Reader(data)
        cipher = r.byte()
        if r.take(8) != cookie:
            self.disconnect("IP Spoofing check bytes do not match.")
        encrypted = r.mpint()
        self.client_flags = r.uint32() if r.left() >= 4 else 0
        if not (mask >> cipher) & 1 or not ssh1_cipher.supported(cipher):
            self.disconnect("Client selected unsupported cipher %d" % cipher)
        self.drop_at("session-key")

        small, large = sorted((server_key, host), key=lambda k: k.n)
        try:
            value = ssh1_rsa.private_decrypt(small, ssh1_rsa.private_decrypt(large, encrypted))
        except ValueError as e:
            self.disconnect("session key decryption failed: %s" % e)
        key = int_bytes(value)
        if len(key) > 32:
            self.disconnect("session key too long")
        key = key.rjust(32, b"\x00")
        self.session_id = hashlib.md5(int_bytes(host.n) + int_bytes(server_key.n) + cookie).digest()
        key = bytes(a ^ b for a, b in zip(key[:16], self.session_id)) + key[16:]
        self.pl.set_ciphers(*ssh1_cipher.make(cipher, key))
        self.log("session key accepted, cipher %d" % cipher)

        if self.cfg.misbehave == "attack":
            self.pl.send_raw(attack_packet())
            self.log("sent the attack packet")
        if self.cfg.misbehave == "bad-crc":
            self.pl.corrupt_next = True
        self.pl.send(SMSG_SUCCESS)

    def send_endless(self):
        """A packet length past any limit, then data that never ends it."""
        self.log("sending an endless packet")
        self.pl.send_raw(uint32(256 * 1024 + 8))
        while True:
            self.pl.send_raw(os.urandom(4096))

    # -- authentication -------------------------------------------------

    def authenticate(self):
        ptype, data = self.read()
        if ptype != CMSG_USER:
            self.disconnect("expected the user name, got message %d" % ptype)
        user = Reader(data).string().decode(errors="replace")
        self.log("user %r" % user)
        self.drop_at("user")
        self.wrong_reply_at("user")
        if self.cfg.no_auth:
            self.pl.send(SMSG_SUCCESS)
            self.log("Accepted %s without authentication" % user)
            return user
        self.pl.send(SMSG_FAILURE)
        failures = 0
        while failures < MAX_AUTH_FAILURES:
            ptype, data = self.read()
            self.drop_at("auth")
            if ptype == CMSG_AUTH_PASSWORD:
                ok = user == self.cfg.user and Reader(data).string().decode(errors="replace") == self.cfg.password
                method = "password"
            elif ptype == CMSG_AUTH_RSA:
                ok = self.rsa_challenge(user, Reader(data).mpint())
                method = "rsa"
            else:
                ok, method = False, "message %d" % ptype
            if ok:
                self.log("Accepted %s for %s" % (method, user))
                self.pl.send(SMSG_SUCCESS)
                return user
            failures += 1
            self.log("Failed %s for %s" % (method, user))
            self.pl.send(SMSG_FAILURE)
        self.disconnect("Too many authentication failures for %s" % user)

    def authorized_key(self, user, n):
        if user != self.cfg.user or not self.cfg.authorized_keys:
            return None
        with open(self.cfg.authorized_keys) as f:
            for line in f:
                parsed = ssh1_rsa.parse_public_line(line.strip())
                if parsed and parsed[0] == n:
                    return ssh1_rsa.Key(parsed[0], parsed[1])
        return None

    def rsa_challenge(self, user, n):
        self.wrong_reply_at("rsa")
        key = self.authorized_key(user, n)
        if key is None:
            return False
        challenge = int.from_bytes(os.urandom(32), "big") % key.n
        self.pl.send(SMSG_AUTH_RSA_CHALLENGE, mpint(ssh1_rsa.public_encrypt(key, challenge)))
        ptype, data = self.read()
        if ptype != CMSG_AUTH_RSA_RESPONSE:
            self.disconnect("expected the RSA response, got message %d" % ptype)
        self.wrong_reply_at("rsa-response")
        expected = hashlib.md5(int_bytes(challenge).rjust(32, b"\x00") + self.session_id).digest()
        return Reader(data).take(16) == expected


def attack_packet():
    """An encrypted packet whose cipher blocks repeat in the pattern the CRC-32
    compensation attack leaves: repeated blocks at positions whose CRC
    contributions cancel, found by elimination over GF(2)."""
    blocks = 40
    same = os.urandom(8)
    hits = cancelling_positions(blocks)
    body = b"".join(same if i in hits else os.urandom(8) for i in range(blocks))
    return uint32(blocks * 8 - 8) + body
