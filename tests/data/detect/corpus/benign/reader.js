function readAll(stream) {
  const out = [];
  for (;;) {
    const chunk = stream.read();
    if (chunk === null) break;
    out.push(chunk);
  }
  return out.join("");
}
module.exports = readAll;
