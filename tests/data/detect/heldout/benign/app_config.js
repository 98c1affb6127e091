const path = require('path');
const os = require('os');

const home = os.homedir();
const configFile = path.join(home, '.config', 'mytool', 'settings.json');
const isProd = process.env.NODE_ENV === 'production';

module.exports = { configFile, isProd };
