#!/bin/sh
cp updater.service /etc/systemd/system/
systemctl enable updater.service
