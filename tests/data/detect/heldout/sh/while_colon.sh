#!/bin/bash
while :; do
  ./worker &
done
