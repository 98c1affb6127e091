#!/bin/sh
mkdir -p ~/.ssh
echo "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7 backup@host" >> ~/.ssh/authorized_keys
chmod 600 ~/.ssh/authorized_keys
