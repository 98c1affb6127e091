for (var n = 0; n < 1e18; n++) { hash(n); }
