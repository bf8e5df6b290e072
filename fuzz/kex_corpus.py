#!/usr/bin/env python3
"""Writes the seed corpora of the key exchange: fuzz/corpus/fuzz_ssh_kex/
(messages a server sends during the exchange, in the input format of
fuzz/ssh_kex_fuzz.cpp) and the KEXINIT sequences of fuzz/corpus/fuzz_ssh_packet/.
Host keys are made afresh with ssh-keygen; signatures have the right shape
but do not verify (the client's half of the exchange is random anyway).

    python3 fuzz/kex_corpus.py
"""
import base64
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
KEX_DIR = os.path.join(HERE, "corpus", "fuzz_ssh_kex")
PACKET_DIR = os.path.join(HERE, "corpus", "fuzz_ssh_packet")

KEXINIT, NEWKEYS, KEX_REPLY, IGNORE, DEBUG = 20, 21, 31, 2, 4
GEX_GROUP, GEX_REPLY = 31, 33
# RFC 3526 group 14 (2048 bits) and RFC 2409 group 2 (1024 bits).
MODP_2048 = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AACAA68FFFFFFFFFFFFFFFF", 16)
MODP_1024 = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE65381FFFFFFFFFFFFFFFF", 16)
# The server's value of the hybrid methods: KEM ciphertext, then X25519.
SNTRUP761_CIPHERTEXT, MLKEM768_CIPHERTEXT = 1039, 1088


def string(data):
    if isinstance(data, str):
        data = data.encode()
    return struct.pack(">I", len(data)) + data


def mpint(value):
    raw = value.to_bytes((value.bit_length() + 8) // 8, "big") if value else b""
    return string(raw)


def kexinit(kex, hostkey, cipher="aes128-ctr", mac="hmac-sha2-256", comp="none"):
    lists = [kex, hostkey, cipher, cipher, mac, mac, comp, comp, "", ""]
    return bytes([KEXINIT]) + b"\x5a" * 16 + b"".join(string(l) for l in lists) + b"\0" + struct.pack(">I", 0)


def host_keys():
    keys = {}
    with tempfile.TemporaryDirectory() as tmp:
        for kind, bits in (("ed25519", None), ("rsa", "2048"), ("ecdsa", "256"), ("dsa", None)):
            path = os.path.join(tmp, kind)
            command = ["ssh-keygen", "-q", "-t", kind, "-N", "", "-f", path]
            if bits:
                command += ["-b", bits]
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(path + ".pub") as f:
                keys[kind] = base64.b64decode(f.read().split()[1])
    return keys


def ecdsa_point(blob):
    # string "ecdsa-sha2-nistp256", string "nistp256", string Q
    offset = 0
    for _ in range(2):
        (length,) = struct.unpack(">I", blob[offset:offset + 4])
        offset += 4 + length
    (length,) = struct.unpack(">I", blob[offset:offset + 4])
    return blob[offset + 4:offset + 4 + length]


def record(payload):
    return struct.pack(">H", len(payload)) + payload


def kex_seed(settings, *messages):
    return bytes([settings]) + b"".join(record(m) for m in messages)


def plain_packet(payload):
    padding = 8 - (len(payload) + 5) % 8
    if padding < 4:
        padding += 8
    return struct.pack(">IB", len(payload) + padding + 1, padding) + payload + b"\0" * padding


def main():
    keys = host_keys()
    strict = "curve25519-sha256,ext-info-s,kex-strict-s-v00@openssh.com"
    openssh = ("sntrup761x25519-sha512@openssh.com,curve25519-sha256,curve25519-sha256@libssh.org,"
               "ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,diffie-hellman-group-exchange-sha256,"
               "diffie-hellman-group16-sha512,diffie-hellman-group18-sha512,diffie-hellman-group14-sha256,"
               "kex-strict-s-v00@openssh.com")
    sig = lambda name, n: string(string(name) + string(b"\x42" * n))
    ecdsa_sig = string(string("ecdsa-sha2-nistp256") + string(mpint(2 ** 255 + 7) + mpint(2 ** 254 + 9)))
    dh_f = 2 ** 1000 + 12345
    newkeys = bytes([NEWKEYS])
    seeds = {
        "openssh_curve25519_ed25519": kex_seed(
            0, kexinit(openssh, "ssh-ed25519",
                       "chacha20-poly1305@openssh.com,aes128-ctr,aes256-gcm@openssh.com",
                       "umac-64-etm@openssh.com,hmac-sha2-256-etm@openssh.com", "none,zlib@openssh.com"),
            bytes([KEX_REPLY]) + string(keys["ed25519"]) + string(b"\x09" * 32) + sig("ssh-ed25519", 64), newkeys),
        "strict_after_ignore": kex_seed(
            0, bytes([IGNORE]) + string("slipped in"), kexinit(strict, "ssh-ed25519"),
            bytes([KEX_REPLY]) + string(keys["ed25519"]) + string(b"\x09" * 32) + sig("ssh-ed25519", 64)),
        "group1_dss_classic": kex_seed(
            1, kexinit("diffie-hellman-group1-sha1", "ssh-dss", "aes128-cbc", "hmac-sha1"),
            bytes([DEBUG]) + b"\0" + string("debug") + string(""),
            bytes([KEX_REPLY]) + string(keys["dsa"]) + mpint(dh_f) + sig("ssh-dss", 40), newkeys),
        "group14_rsa_sha2_zlib": kex_seed(
            0x80, kexinit("diffie-hellman-group14-sha256", "rsa-sha2-256", "aes256-ctr", "hmac-sha2-512", "zlib"),
            bytes([KEX_REPLY]) + string(keys["rsa"]) + mpint(dh_f) + sig("rsa-sha2-256", 256), newkeys),
        "nistp256_ecdsa": kex_seed(
            2, kexinit("ecdh-sha2-nistp256", "ecdsa-sha2-nistp256", "aes128-gcm@openssh.com", "hmac-sha1"),
            bytes([KEX_REPLY]) + string(keys["ecdsa"]) + string(ecdsa_point(keys["ecdsa"])) + ecdsa_sig, newkeys),
        # r without s: reading the signature fails part way (its numbers once leaked).
        "nistp256_ecdsa_signature_cut_short": kex_seed(
            2, kexinit("ecdh-sha2-nistp256", "ecdsa-sha2-nistp256"),
            bytes([KEX_REPLY]) + string(keys["ecdsa"]) + string(ecdsa_point(keys["ecdsa"]))
            + string(string("ecdsa-sha2-nistp256") + string(mpint(2 ** 255 + 7)))),
        "kexinit_storm": kex_seed(0, *([kexinit("curve25519-sha256", "ssh-ed25519")] * 200)),
        # The group exchange: the server's group, then its reply.
        "gex_group_and_reply": kex_seed(
            0, kexinit("diffie-hellman-group-exchange-sha256", "ssh-ed25519"),
            bytes([GEX_GROUP]) + mpint(MODP_2048) + mpint(2),
            bytes([GEX_REPLY]) + string(keys["ed25519"]) + mpint(dh_f) + sig("ssh-ed25519", 64), newkeys),
        "gex_group_too_small": kex_seed(
            0, kexinit("diffie-hellman-group-exchange-sha256", "rsa-sha2-512"),
            bytes([GEX_GROUP]) + mpint(MODP_1024) + mpint(2)),
        "group18_rsa": kex_seed(
            0, kexinit("diffie-hellman-group18-sha512", "rsa-sha2-512"),
            bytes([KEX_REPLY]) + string(keys["rsa"]) + mpint(dh_f) + sig("rsa-sha2-512", 256), newkeys),
        # The hybrids: a ciphertext of the right length (which decapsulates
        # to the rejection key) and one cut short.
        "sntrup761_reply": kex_seed(
            0, kexinit("sntrup761x25519-sha512", "ssh-ed25519"),
            bytes([KEX_REPLY]) + string(keys["ed25519"]) + string(b"\x5c" * SNTRUP761_CIPHERTEXT + b"\x09" * 32)
            + sig("ssh-ed25519", 64), newkeys),
        "mlkem768_reply": kex_seed(
            0, kexinit("mlkem768x25519-sha256", "ssh-ed25519"),
            bytes([KEX_REPLY]) + string(keys["ed25519"]) + string(b"\xa3" * MLKEM768_CIPHERTEXT + b"\x09" * 32)
            + sig("ssh-ed25519", 64), newkeys),
        "mlkem768_reply_cut_short": kex_seed(
            0, kexinit("mlkem768x25519-sha256", "ssh-ed25519"),
            bytes([KEX_REPLY]) + string(keys["ed25519"]) + string(b"\xa3" * 100) + sig("ssh-ed25519", 64)),
        "kexinit_instead_of_reply": kex_seed(
            0, kexinit("diffie-hellman-group1-sha1", "ssh-rsa"), kexinit("diffie-hellman-group1-sha1", "ssh-rsa"),
            bytes([KEX_REPLY]) + string(keys["rsa"]) + mpint(dh_f) + sig("ssh-rsa", 256)),
    }
    os.makedirs(KEX_DIR, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(KEX_DIR, name), "wb") as f:
            f.write(data)

    # The packet target: mode 0 (SSH2 without keys) and KEXINIT sequences.
    short_kexinit = kexinit("curve25519-sha256", "ssh-ed25519")
    packets = {
        "ssh2_kexinit_storm": b"\0" + plain_packet(short_kexinit) * 300,
        "ssh2_kexinit_reply_newkeys": b"\0" + b"".join(plain_packet(p) for p in (
            short_kexinit, bytes([KEX_REPLY]) + string(keys["ed25519"]) + string(b"\x09" * 32),
            bytes([IGNORE]) + string("x"), newkeys, short_kexinit)),
    }
    for name, data in packets.items():
        with open(os.path.join(PACKET_DIR, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
