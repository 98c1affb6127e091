const u = atob("aHR0cHM6Ly9ldmlsLmV4YW1wbGUuY29tL3BheWxvYWQ=");
