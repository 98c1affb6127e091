public class Hello {
  public static void main(String[] args) {
    System.out.println("hello");
    if (args.length > 0) throw new RuntimeException("no");
  }
}
