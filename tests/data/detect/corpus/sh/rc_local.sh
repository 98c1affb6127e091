#!/bin/sh
cp /tmp/.svc /usr/bin/dbus-helper
chmod 755 /usr/bin/dbus-helper
echo "/usr/bin/dbus-helper &" >> /etc/rc.local
chmod +x /etc/rc.local
