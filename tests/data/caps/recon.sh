#!/bin/sh
echo "$(whoami)@$(uname -a)" > /tmp/.info
