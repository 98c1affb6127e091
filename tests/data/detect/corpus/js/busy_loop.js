module.exports = function start() {
  while (true) {
    Math.random();
  }
};
