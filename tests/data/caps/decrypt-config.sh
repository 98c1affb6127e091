#!/bin/sh
# Restores the signing key and settings that CI keeps encrypted.
set -eu
echo "$SIGNING_KEY_B64" | base64 -d > signing.key
openssl enc -d -aes-256-cbc -pbkdf2 -in settings.enc -out settings.json -pass env:SETTINGS_PASS
iconv -f utf-16 -t utf-8 notes.txt > notes.utf8
gcc -E -o pre.i main.c
