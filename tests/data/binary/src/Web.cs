using System.Diagnostics;
using System.Net;

public class Web {
  public static void Main(string[] args) {
    string s = new WebClient().DownloadString(args[0]);
    Process.Start(new ProcessStartInfo(s));
  }
}
