// The addresses a development server prints when it starts.
const { networkInterfaces } = require("os");

function localAddresses() {
  return Object.values(networkInterfaces())
    .flat()
    .filter((i) => i && i.family === "IPv4" && !i.internal)
    .map((i) => i.address);
}
module.exports = { localAddresses, user: require("os").userInfo().username };
