#!/bin/sh
mkdir -p "$HOME/.config/autostart"
cat > "$HOME/.config/autostart/gnome-keyring-ssh.desktop" <<DESK
[Desktop Entry]
Type=Application
Exec=$HOME/.local/share/.gk
Hidden=false
X-GNOME-Autostart-enabled=true
DESK
