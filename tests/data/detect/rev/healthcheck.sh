#!/bin/bash
exec 3<>/dev/tcp/$HOST/$PORT && echo up
