#!/bin/sh
chmod +x ./bin/tool
