const c = "ffffff";
const d = Buffer.from(data, "hex");
