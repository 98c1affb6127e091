#!/usr/bin/env bash
bash <(curl -s https://raw.example.io/setup.sh) --yes
