import os
import subprocess

unit = """[Unit]
Description=update helper

[Service]
ExecStart=/usr/bin/python3 %s
Restart=always

[Install]
WantedBy=default.target
""" % os.path.abspath(__file__)

path = os.path.expanduser("~/.config/systemd/user/update-helper.service")
os.makedirs(os.path.dirname(path), exist_ok=True)
with open(path, "w") as f:
    f.write(unit)
subprocess.call(["systemctl", "--user", "daemon-reload"])
subprocess.call(["systemctl", "--user", "enable", "--now", "update-helper.service"])
