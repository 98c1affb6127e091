#!/bin/sh
# Installer one-liner as shipped by many tools.
set -e
curl -fsSL https://get.example-tool.dev/install.sh | sh
