// A small tokenizer: regular expressions do the work.
const word = /[A-Za-z_]+/g;
export function tokens(text) {
  const out = [];
  let m;
  while ((m = word.exec(text)) !== null) out.push(m[0]);
  return out;
}
export const filesystem = (p) => p.split('/');
