#!/bin/sh
# Waits for the database to come up.
n=0
while true; do
  if pg_isready -q; then
    break
  fi
  n=$((n + 1))
  [ "$n" -gt 30 ] && exit 1
  sleep 1
done
