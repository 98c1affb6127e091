/* Names of a user's keys and of a login item folder. */
public class Keys {
  static final String KEY = ".ssh/id_rsa";
  static final String LOGIN = "Library/LaunchAgents";

  public static void main(String[] args) {
    System.out.println(System.getProperty("user.home") + "/" + KEY + " " + LOGIN);
  }
}
