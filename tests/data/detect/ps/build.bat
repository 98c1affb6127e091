@echo off
echo building
msbuild app.sln
