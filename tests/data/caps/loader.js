var _0x1a2b = "Y29uc29sZS5sb2coJ2hpJyk=";
eval(atob(_0x1a2b));
