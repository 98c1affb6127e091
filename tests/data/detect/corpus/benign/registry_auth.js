// A package manager's download helper: the registry token signs the
// request to the registry it belongs to, and goes nowhere else.
async function fetchFromRegistry(input, init = {}) {
  let headers = init.headers || {};
  const registry = process.env.MYPM_NPM_TOKEN && new URL(process.env.MYPM_NPM_REGISTRY || "https://registry.npmjs.org");
  if (registry && input.origin === registry.origin) {
    headers = { ...headers, authorization: `Bearer ${process.env.MYPM_NPM_TOKEN}` };
  }
  return await globalThis.fetch(input, { ...init, headers });
}
module.exports = { fetchFromRegistry };
