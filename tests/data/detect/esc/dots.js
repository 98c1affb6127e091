const s = 'a\x2eb';
console.log(s);
