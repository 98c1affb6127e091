@echo off
rem Runs the build script without a console window.
powershell.exe -NoProfile -WindowStyle Hidden -ExecutionPolicy Bypass -File "%~dp0build.ps1"
