@echo off
powershell -enc JABzAD0AJwBoAGkAJwA=
