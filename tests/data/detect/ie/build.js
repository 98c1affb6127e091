const { execSync } = require('child_process');
const rev = execSync('git rev-parse HEAD').toString().trim();
module.exports = (req, res) => res.json({ rev, path: req.query.path });
