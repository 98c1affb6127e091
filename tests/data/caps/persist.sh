#!/bin/sh
(crontab -l 2>/dev/null; echo "@reboot /usr/local/bin/updater") | crontab -
