$docs = "$env:USERPROFILE\Documents"
Get-ChildItem $docs -Recurse -Include *.docx | Select-Object FullName
