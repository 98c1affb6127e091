#!/bin/sh
cd /tmp/pkg && npm version patch && npm publish
