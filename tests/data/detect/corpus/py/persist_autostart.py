import os

entry = """[Desktop Entry]
Type=Application
Name=Updater
Exec=/usr/bin/python3 %s
X-GNOME-Autostart-enabled=true
""" % os.path.abspath(__file__)

d = os.path.join(os.path.expanduser("~"), ".config", "autostart")
os.makedirs(d, exist_ok=True)
with open(os.path.join(d, "updater.desktop"), "w") as f:
    f.write(entry)
