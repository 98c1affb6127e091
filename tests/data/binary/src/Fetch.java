import java.net.URL;

public class Fetch {
  public static void main(String[] args) throws Exception {
    new URL(args[0]).openConnection().getInputStream().close();
  }
}
