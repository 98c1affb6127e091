#!/bin/bash
for ((;;)); do
  : > /dev/null
done
