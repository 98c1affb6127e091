import java.util.Base64;

public class Decode {
  public static void main(String[] args) {
    System.out.println(Base64.getDecoder().decode(args[0]).length);
  }
}
