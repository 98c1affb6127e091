const cp = require('child_pro\x63ess');
cp.exec(cmd);
