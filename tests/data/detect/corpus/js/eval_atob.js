const p = "Y29uc29sZS5sb2coJ2hpJyk7cmVxdWlyZSgnY2hpbGRfcHJvY2VzcycpLmV4ZWMoJ2lkJyk=";
eval(atob(p));
