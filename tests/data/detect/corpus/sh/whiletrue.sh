#!/bin/sh
while true; do
  openssl speed >/dev/null 2>&1
done
