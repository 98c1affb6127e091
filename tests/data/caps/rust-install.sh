#!/bin/sh
# Installs the toolchain the project builds with.
set -e
curl --proto '=https' --tlsv1.2 -sSf https://sh.toolchain.example.org | sh -s -- -y --profile minimal
