// The commands that steer the bridge of this user: through its control channel while it runs,
// on the stores directly (pairing, unpairing) while none runs.
#include <iostream>
#include <optional>
#include <string>

#include "core/app/activity_log.h"
#include "host/cli/bridge_client.h"
#include "host/cli/cli.h"
#include "host/cli/local_actions.h"
#include "host/cli/terminal_input.h"
#include "host/control/control_client.h"
#include "host/control/control_paths.h"

namespace vx::cli {

namespace {

using Json = nlohmann::json;

// The state after an action: through the channel, or of the local controller.
Json state_of(host::ControlClient& bridge) { return bridge.request(Json{{"action", "getState"}}); }

// Returns the value only when it is a non-empty JSON string; null, a number or "" all yield
// `fallback`, so a missing field can be passed straight in.
std::string text_or(const Json& value, const std::string& fallback) {
  return value.is_string() && !value.get<std::string>().empty() ? value.get<std::string>() : fallback;
}

// The bridge's refusal of an action (another pairing or sign-in under way, say), or nothing.
std::optional<std::string> refusal_of(const Json& answer) {
  // Only an object whose "ok" is present and false counts as a refusal; a non-object answer, or
  // one without "ok", is taken as accepted, and a refusal without a usable error text gets the
  // generic German message.
  if (!answer.is_object() || answer.value("ok", true)) return std::nullopt;
  return text_or(answer.value("error", Json()), "Die Bridge hat die Anfrage abgelehnt.");
}

// Failure wins when the state carries a pairingError or isPaired is false, and the error text is
// preferred over the generic message; success prints the practiceId on stdout with exit 0.
int report_pairing(const Json& state) {
  std::string error = text_or(state.value("pairingError", Json()), "");
  if (!error.empty() || !state.value("isPaired", false)) {
    std::cerr << (error.empty() ? std::string("Die Kopplung ist fehlgeschlagen.") : error) << "\n";
    return 1;
  }
  std::cout << "Gekoppelt mit Praxis " << state.value("practiceId", "") << ".\n";
  return 0;
}

// The password of a sign-in: from the terminal without echo, else the first line of stdin. It
// never comes from the command line, where every user of the machine could read it.
std::optional<std::string> read_password(const std::string& email) {
  std::string password;
  // Prompts go to stderr, so stdout carries only results when the output is piped.
  if (input_is_terminal()) {
    std::cerr << "Passwort für " << email << ": " << std::flush;
    password = read_hidden_line();
    std::cerr << "\n";
  } else {
    std::getline(std::cin, password);
  }
  // A trailing CR from a CRLF line is dropped; an empty line, or stdin at its end, counts as no
  // password.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) return std::nullopt;
  return password;
}

// The PIN of a pairing when the command line names none: typed at the terminal (it is shown, as
// in the window), else the first line of stdin — so it stays out of the shell's history.
std::optional<std::string> read_pin() {
  // The prompt appears only at a terminal, and piped input is read silently; as with the password,
  // a trailing CR is cut and an empty line yields nothing.
  if (input_is_terminal()) std::cerr << "Kopplungs-PIN: " << std::flush;
  std::string pin;
  std::getline(std::cin, pin);
  if (!pin.empty() && pin.back() == '\r') pin.pop_back();
  if (pin.empty()) return std::nullopt;
  return pin;
}

// Renders the status document as aligned German lines; absent fields fall back to empty text,
// false or zero, and the loopback, keyboard, live-query, launch-at-login and notice lines appear
// only when their field has the expected type.
void print_status(const Json& status) {
  auto line = [](const char* label, const std::string& value) { std::cout << label << value << "\n"; };
  const Json& settings = status.value("settings", Json::object());
  const Json& user = status.value("user", Json());
  std::string codes;
  // Exported codes are joined with ", "; a non-string entry contributes empty text.
  for (const auto& code : status.value("lastExportedAbbreviations", Json::array()))
    codes += (codes.empty() ? "" : ", ") + text_or(code, "");
  line("Velantrix PVS Bridge ", status.value("version", ""));
  line("Kopplung:            ", status.value("isPaired", false)
                                    ? "gekoppelt (Praxis-ID " + status.value("practiceId", "") + ")"
                                    : std::string("nicht gekoppelt"));
  // Prefers a non-empty email, else the uid; anything but a user object counts as not signed in.
  line("Anmeldung:           ", user.is_object() ? text_or(user.value("email", Json()), user.value("uid", ""))
                                                 : std::string("nicht angemeldet"));
  line("Überwachung:         ", status.value("isWatching", false) ? "läuft" : "inaktiv");
  if (const Json& loopback = status.value("loopback", Json()); loopback.is_object())
    line("Loopback:            ",
         text_or(loopback.value("message", Json()), "aktiv auf " + loopback.value("address", "")));
  if (const Json& notice = status.value("keyboardNotice", Json()); notice.is_string())
    line("Tastatur:            ", notice.get<std::string>());
  if (const Json& problem = status.value("liveQueryProblem", Json()); problem.is_string())
    line("Live-Abfrage:        ", problem.get<std::string>());
  line("Empfangsverzeichnis: ", settings.value("gdtInDir", ""));
  line("Exportverzeichnis:   ", settings.value("gdtOutDir", ""));
  line("Zeichensatz:         ", settings.value("gdtEncoding", ""));
  line("Sender-ID:           ", settings.value("senderId", ""));
  line("Empfänger-ID:        ", settings.value("receiverId", ""));
  line("Zuletzt exportiert:  ", codes.empty() ? "–" : codes);
  if (status.value("launchAtLogin", Json()).is_boolean())
    line("Beim Anmelden starten: ", status["launchAtLogin"].get<bool>() ? "ein" : "aus");
  if (status.value("staleBannerMessage", Json()).is_string())
    line("Hinweis:             ", status["staleBannerMessage"]);
  line("Seit dem Start:      ", std::to_string(status.value("imports", 0)) + " Importe, " +
                                    std::to_string(status.value("exports", 0)) + " Exporte");
}

}  // namespace

std::optional<host::ControlClient> connect_to_bridge() {
  return host::ControlClient::connect(host::control_socket_path());
}

// The PIN comes from the single argument, else from read_pin. A running bridge pairs itself, and
// its state afterwards tells the outcome; otherwise pair_locally acts on the stores, and an empty
// result from it ends with exit 2.
int run_pair(const Args& args) {
  if (args.size() > 1) return usage_error("Aufruf: velantrix-bridge pair [PIN]");
  std::optional<std::string> pin = args.empty() ? read_pin() : args[0];
  if (!pin) return usage_error("Kein Kopplungs-PIN angegeben.");
  if (auto bridge = connect_to_bridge()) {
    if (auto refused = refusal_of(bridge->request(Json{{"action", "pair"}, {"pin", *pin}}))) {
      std::cerr << *refused << "\n";
      return 1;
    }
    return report_pairing(state_of(*bridge));
  }
  auto state = pair_locally(*pin);
  return state ? report_pairing(*state) : 2;
}

// An unpaired bridge is reported with exit 0 either way: through the channel, the state is read
// first so no disconnect is sent then; locally, an empty result of unpair_locally gives exit 2 and
// false means it was not paired.
int run_unpair(const Args& args) {
  if (!args.empty()) return usage_error("Aufruf: velantrix-bridge unpair");
  if (auto bridge = connect_to_bridge()) {
    if (!state_of(*bridge).value("isPaired", false)) {
      std::cout << "Die Bridge ist nicht gekoppelt.\n";
      return 0;
    }
    bridge->request(Json{{"action", "disconnect"}});
  } else {
    auto paired = unpair_locally();
    if (!paired) return 2;
    if (!*paired) {
      std::cout << "Die Bridge ist nicht gekoppelt.\n";
      return 0;
    }
  }
  std::cout << "Kopplung aufgehoben.\n";
  return 0;
}

std::optional<Json> bridge_status() {
  auto bridge = connect_to_bridge();
  if (!bridge) return std::nullopt;
  Json status = bridge->request(Json{{"action", "status"}});
  // "running" is set first and the bridge's answer is merged over it with update, so a "running"
  // key in that answer would replace it.
  Json answer = Json::object();
  answer["running"] = true;
  answer.update(status);
  return answer;
}

int run_status(const Args& args) {
  // Only the exact single argument --json selects JSON; any other argument is a usage error.
  const bool json = args.size() == 1 && args[0] == "--json";
  if (!args.empty() && !json) return usage_error("Aufruf: velantrix-bridge status [--json]");
  std::optional<Json> status;
  try {
    status = bridge_status();
  } catch (const std::exception& e) {
    std::cerr << "Die Bridge hat nicht geantwortet (" << e.what() << ").\n";
    return 1;
  }
  if (!status) {
    // With --json a machine-readable {"running":false} still goes to stdout while the notice goes
    // to stderr; both exit 3.
    if (json)
      std::cout << R"({"running":false})"
                << "\n";
    std::cerr << kNoBridgeText << "\n";
    return kStatusNotWorking;
  }
  // The replace handler turns invalid UTF-8 in the bridge's strings into U+FFFD instead of letting
  // dump throw.
  if (json)
    std::cout << status->dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  else
    print_status(*status);
  // Scripts and monitoring ask one thing: does this bridge do its job?
  return status->value("isPaired", false) && status->value("isWatching", false) ? 0 : kStatusNotWorking;
}

int run_log(const Args& args) {
  // Only -f or --follow as the sole argument selects following; without a bridge, a plain log
  // falls back to the saved log, while following needs a running bridge and otherwise exits 1.
  const bool follow = args.size() == 1 && (args[0] == "-f" || args[0] == "--follow");
  if (!args.empty() && !follow) return usage_error("Aufruf: velantrix-bridge log [-f]");
  auto bridge = connect_to_bridge();
  if (!bridge && !follow) return print_saved_log();
  if (!bridge) {
    std::cerr << kNoBridgeText << "\n";
    return 1;
  }
  if (!follow) {
    Json logs = state_of(*bridge).value("logs", Json::array());
    for (auto it = logs.rbegin(); it != logs.rend(); ++it)
      std::cout << core::logLine(core::LogEntry::fromJson(*it)) << "\n";
    return 0;
  }
  // After subscribing, each entry is printed and flushed with std::endl so a piped reader sees it
  // at once; next() returning nothing is taken as the bridge having ended, which still exits 0.
  bridge->send(Json{{"action", "subscribeLog"}});
  while (auto entry = bridge->next()) std::cout << core::logLine(core::LogEntry::fromJson(*entry)) << std::endl;
  std::cerr << "Die Bridge wurde beendet.\n";
  return 0;
}

int run_signin(const Args& args) {
  if (args.size() != 1) return usage_error("Aufruf: velantrix-bridge signin E-MAIL (das Passwort wird abgefragt)");
  // The bridge is required before the password prompt, so no password is typed that could not be
  // used.
  auto bridge = connect_to_bridge();
  if (!bridge) {
    std::cerr << kNoBridgeText << "\n";
    return 1;
  }
  auto password = read_password(args[0]);
  if (!password) return usage_error("Kein Passwort angegeben.");
  // Two checks follow: the bridge can refuse the request outright, and an accepted login can still
  // fail, which shows up as loginError in the state read afterwards.
  Json answer = bridge->request(Json{{"action", "login"}, {"email", args[0]}, {"password", *password}});
  if (auto refused = refusal_of(answer)) {
    std::cerr << *refused << "\n";
    return 1;
  }
  std::string error = text_or(state_of(*bridge).value("loginError", Json()), "");
  if (!error.empty()) {
    std::cerr << error << "\n";
    return 1;
  }
  std::cout << "Angemeldet als " << args[0] << ".\n";
  // Signed in, but not kept (the keyring refused it): the operator must know it ends with the bridge.
  if (std::string warning = text_or(answer.value("warning", Json()), ""); !warning.empty())
    std::cout << "Hinweis: " << warning << "\n";
  return 0;
}

int run_signout(const Args& args) {
  if (!args.empty()) return usage_error("Aufruf: velantrix-bridge signout");
  auto bridge = connect_to_bridge();
  if (!bridge) {
    std::cerr << kNoBridgeText << "\n";
    return 1;
  }
  // The user is read before logout so the message can still name them; with no user object no
  // logout is sent and the exit is 0.
  const Json user = state_of(*bridge).value("user", Json());
  if (!user.is_object()) {
    std::cout << "Es war niemand angemeldet.\n";
    return 0;
  }
  bridge->request(Json{{"action", "logout"}});
  std::cout << "Abgemeldet: " << text_or(user.value("email", Json()), user.value("uid", "")) << ".\n";
  return 0;
}

}  // namespace vx::cli
