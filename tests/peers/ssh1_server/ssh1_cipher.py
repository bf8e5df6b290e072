"""The SSH1 ciphers, keyed from the 32-byte session key with zero IVs:
des (the first 8 bytes), SSH1's 3des (three DES-CBC passes, each chaining
on its own: encrypt with key 1, decrypt with key 2, encrypt with key 3)
and SSH1's blowfish (all 32 bytes; every 32-bit word is byte-swapped
before and after a standard CBC pass)."""
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

    # Debian's python3-cryptography still carries these, deprecated.
    _DES = algorithms.TripleDES  # an 8-byte key gives single DES
    _BLOWFISH = algorithms.Blowfish

_ZERO_IV = bytes(8)


def _cbc(algorithm, encrypt):
    c = Cipher(algorithm, modes.CBC(_ZERO_IV))
    return c.encryptor() if encrypt else c.decryptor()


def _swap_words(data):
    out = bytearray(data)
    for i in range(0, len(out) - 3, 4):
        out[i:i + 4] = out[i:i + 4][::-1]
    return bytes(out)


class NoCipher:
    def encrypt(self, data):
        return data

    decrypt = encrypt


class Des:
    def __init__(self, key):
        self.enc = _cbc(_DES(key[:8]), True)
        self.dec = _cbc(_DES(key[:8]), False)

    def encrypt(self, data):
        return self.enc.update(data)

    def decrypt(self, data):
        return self.dec.update(data)


class TripleDes:
    def __init__(self, key):
        k = [_DES(key[i:i + 8]) for i in (0, 8, 16)]
        self.enc = [_cbc(k[0], True), _cbc(k[1], False), _cbc(k[2], True)]
        self.dec = [_cbc(k[2], False), _cbc(k[1], True), _cbc(k[0], False)]

    @staticmethod
    def _run(passes, data):
        for p in passes:
            data = p.update(data)
        return data

    def encrypt(self, data):
        return self._run(self.enc, data)

    def decrypt(self, data):
        return self._run(self.dec, data)


class Blowfish:
    def __init__(self, key):
        self.enc = _cbc(_BLOWFISH(key), True)
        self.dec = _cbc(_BLOWFISH(key), False)

    def encrypt(self, data):
        return _swap_words(self.enc.update(_swap_words(data)))

    def decrypt(self, data):
        return _swap_words(self.dec.update(_swap_words(data)))


_BY_NUMBER = {2: Des, 3: TripleDes, 6: Blowfish}


def make(number, session_key):
    """A (sending, receiving) pair for cipher `number`; each direction keeps
    its own chain."""
    cls = _BY_NUMBER[number]
    return cls(session_key), cls(session_key)


def supported(number):
    return number in _BY_NUMBER
