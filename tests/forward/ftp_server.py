#!/usr/bin/python3
# An FTP server on 127.0.0.1:PORT (or LISTEN:PORT) serving ROOT to one user
# with a password. Its 227 replies name 10.1.2.3, an address a relay must
# not connect to; with RATE (bytes a second, 0: none) its data streams are
# throttled both ways; with "noepsv" it knows no EPSV, as old servers.
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

port, root, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
rate = int(sys.argv[5]) if len(sys.argv) > 5 else 0
listen = sys.argv[6] if len(sys.argv) > 6 else "127.0.0.1"
noepsv = len(sys.argv) > 7 and sys.argv[7] == "noepsv"

authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmw")
handler = FTPHandler
handler.authorizer = authorizer
handler.masquerade_address = "10.1.2.3"
if noepsv:
    handler.proto_cmds = {name: info for name, info in handler.proto_cmds.items() if name != "EPSV"}
if rate:
    dtp = ThrottledDTPHandler
    dtp.read_limit = rate
    dtp.write_limit = rate
    handler.dtp_handler = dtp
server = FTPServer((listen, port), handler)
server.serve_forever()
