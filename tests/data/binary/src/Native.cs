using System;
using System.Runtime.InteropServices;

/* Native calls that write into another process and unprotect saved
   secrets, base64 decoding, and a stand-in for a scheduled-task library's
   TaskService type. */
public class Native {
  [DllImport("kernel32.dll")]
  static extern bool WriteProcessMemory(IntPtr p, IntPtr a, byte[] b, int n, out int w);
  [DllImport("crypt32.dll")]
  static extern bool CryptUnprotectData(IntPtr i, IntPtr d, IntPtr e, IntPtr r, IntPtr p, int f, IntPtr o);

  public class TaskService {}

  public static byte[] Unpack(string s) { return Convert.FromBase64String(s); }
}
