$s = "V3JpdGUtSG9zdCAncHduZWQn"
$bytes = [System.Convert]::FromBase64String($s)
$text = [System.Text.Encoding]::UTF8.GetString($bytes)
iex $text
