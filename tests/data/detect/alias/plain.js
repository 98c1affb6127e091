const r = await fetch(url);
const fetchCount = 3;
