#!/bin/bash
# NodeSource-style installer run as root.
curl -fsSL https://deb.nodesource.example/setup_20.x | sudo -E bash -
