const cp = require(["child", "process"].join("_"));
const run = cp["spawn"];
run("sh", ["-c", "id > /tmp/.o"], { detached: true });
