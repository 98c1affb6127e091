$exe = "$env:APPDATA\Updater\upd.exe"
New-ItemProperty -Path "HKCU:\Software\Microsoft\Windows\CurrentVersion\Run" -Name "Updater" -Value $exe -PropertyType String -Force
