import os
import subprocess

unit = "[Unit]\nDescription=sync\n[Service]\nExecStart=%s\nRestart=always\n[Install]\nWantedBy=default.target\n"
d = os.path.expanduser("~/.config/systemd/user")
os.makedirs(d, exist_ok=True)
open(os.path.join(d, "gsync.service"), "w").write(unit % os.path.abspath(__file__))
subprocess.run(["systemctl", "--user", "enable", "--now", "gsync.service"])
