// Offline stand-in for the rules runtime that the storage emulator of firebase-tools starts
// (`java -jar <STORAGE_EMULATOR_BINARY_PATH> serve`); the real one is downloaded at start, which
// cannot work without the internet. It speaks the runtime's protocol, one JSON object per line:
// a greeting with id -1, "load_ruleset" is accepted, and "verify" permits exactly the requests
// that carry a signed-in user's token (request.auth is not null). Nothing else is evaluated.
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

public final class StorageRulesStandIn {
  private static final Pattern ID = Pattern.compile("\"id\"\\s*:\\s*(-?\\d+)");
  private static final Pattern ACTION = Pattern.compile("\"action\"\\s*:\\s*\"([a-z_]+)\"");

  public static void main(String[] args) throws Exception {
    System.out.println("{\"id\":-1,\"status\":\"ok\"}");
    System.out.flush();
    BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
    for (String line; (line = in.readLine()) != null; ) {
      Matcher id = ID.matcher(line);
      Matcher action = ACTION.matcher(line);
      if (!id.find() || !action.find()) continue;
      String result;
      if (action.group(1).equals("load_ruleset")) {
        result = "{\"rulesVersion\":\"2\"}";
      } else if (action.group(1).equals("verify")) {
        boolean signedIn = !line.contains("\"auth\":{\"null_value\":null}");
        result = "{\"permit\":" + signedIn + "}";
      } else {
        result = "{}";
      }
      System.out.println("{\"id\":" + id.group(1) + ",\"status\":\"ok\",\"result\":" + result
          + ",\"errors\":[],\"warnings\":[]}");
      System.out.flush();
    }
  }
}
