module.exports = function () {
  for (;;) {
    Math.random();
  }
};
