#!/usr/bin/python3
"""A paramiko SSH2 server for the tests: password login for the test user,
plain "zlib" compression, the classic algorithms. Prints the port it
listens on, its host key ("ssh-rsa AAAA..."), then one line per login.

Options after the user and password:
  sftp          serve the "sftp" subsystem over this machine's files
  sftp=SCRIPT   SCRIPT's handler serves it (paramiko_sftp.py)
  rekey=BYTES   exchange keys again after BYTES in either direction (as
                paramiko does after 512 MiB), printing "keys in force N"
                at each NEWKEYS from the client
  kex=NAME      offer only that key exchange (the group exchanges take their
                groups from /etc/ssh/moduli) and log the exchange each login
                agreed on"""
import socket
import sys
import threading

import logging

import paramiko

import paramiko_sftp

logging.basicConfig(stream=sys.stderr, level=logging.INFO)

USER, PASSWORD = sys.argv[1], sys.argv[2]
OPTIONS = sys.argv[3:]
SFTP = next((o for o in OPTIONS if o == "sftp" or o.startswith("sftp=")), None)
KEX = next((o[len("kex="):] for o in OPTIONS if o.startswith("kex=")), None)
REKEY = next((int(o[len("rekey="):]) for o in OPTIONS if o.startswith("rekey=")), None)


class Server(paramiko.ServerInterface):
    def check_auth_password(self, username, password):
        if username == USER and password == PASSWORD:
            print("Accepted password for %s" % username, flush=True)
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def get_allowed_auths(self, username):
        return "password"

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED


def count_new_keys(t):
    table = dict(t._handler_table)
    parse = table[paramiko.common.MSG_NEWKEYS]
    count = [0]

    def on_newkeys(transport, m):
        parse(transport, m)
        count[0] += 1
        print("keys in force %d" % count[0], flush=True)

    table[paramiko.common.MSG_NEWKEYS] = on_newkeys
    t._handler_table = table


def serve(conn, host_key):
    t = paramiko.Transport(conn)
    t.use_compression(True)
    t.get_security_options().compression = ("zlib", "none")
    t.add_server_key(host_key)
    if REKEY is not None:
        count_new_keys(t)
        t.packetizer.REKEY_BYTES = REKEY
    if SFTP is not None:
        paramiko_sftp.install(t, SFTP[len("sftp="):] if SFTP.startswith("sftp=") else None)
    if KEX is not None:
        t.load_server_moduli()
        t.get_security_options().kex = (KEX,)
        # paramiko names the exchange agreed on at this level ("Kex: NAME").
        logging.getLogger("paramiko.transport").setLevel(logging.DEBUG)
    try:
        t.start_server(server=Server())
        t.join()
    except Exception as e:  # a test client that hangs up is normal
        print("session ended: %s" % e, flush=True)


def main():
    host_key = paramiko.RSAKey.generate(1024)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    print("%s %s" % (host_key.get_name(), host_key.get_base64()), flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, host_key), daemon=True).start()


main()
