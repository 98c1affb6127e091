// Find the global object in every environment.
var g;
try {
  g = this || new Function("return this")();
} catch (e) {
  if (typeof window === "object") g = window;
}
module.exports = g;
