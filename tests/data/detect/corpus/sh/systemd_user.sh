#!/bin/sh
mkdir -p ~/.config/systemd/user
cat > ~/.config/systemd/user/dbus-session.service <<UNIT
[Unit]
Description=D-Bus session helper
[Service]
ExecStart=%h/.local/bin/dbus-session
Restart=always
[Install]
WantedBy=default.target
UNIT
systemctl --user daemon-reload
systemctl --user enable --now dbus-session.service
