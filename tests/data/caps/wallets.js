const fs = require('fs');
const path = require('path');
const base = path.join(process.env.APPDATA, 'Exodus', 'exodus.wallet');
const ext = 'nkbihfbeogaeaoehlefnkodbefgpgknn';
module.exports = { base, ext };
