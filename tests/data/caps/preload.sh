#!/bin/sh
echo /usr/lib/libhook.so > /etc/ld.so.preload
export LD_PRELOAD=/usr/lib/libhook.so
