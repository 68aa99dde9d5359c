/*
 * Supplies the German help of the command-line tool: a fixed table pairs each sub-command with its
 * usage text, and the functions here look entries up, list their names and build the message for
 * an unknown command, while main_help returns the separate summary. command_help, command_names
 * and unknown_command_text all read that one table, so a command added there becomes findable,
 * listed and named in the unknown-command message at once; the summary in main_help is its own
 * literal and needs the command added by hand. asks_for_help only inspects arguments and decides
 * whether help should be shown in place of running a command.
 */
#include "host/cli/cli_help.h"

#include <algorithm>
#include <array>

namespace vx::cli {

namespace {

// Pairs a sub-command's name with its full help text. kCommands is declared with size 14, equal to
// its entry count; an extra entry does not compile until the size is raised, and fewer entries
// would leave default entries with empty name and text.
struct CommandHelp {
  // Compared exactly, case included, with the command word, so "Pair" matches nothing.
  std::string_view name;
  // The complete text, returned as is and ending in a newline: usage lines, description and exit
  // codes.
  std::string_view text;
};

// One entry per sub-command, in the order of the summary.
constexpr std::array<CommandHelp, 14> kCommands = {{
    {"pair",
     "Aufruf: velantrix-bridge pair [PIN]\n"
     "\n"
     "Koppelt die Bridge mit der Praxis eines sechsstelligen Kopplungs-PINs (erzeugt in der\n"
     "Velantrix Web-App unter Einstellungen → PVS Integration). Ohne PIN wird er am Terminal\n"
     "abgefragt oder aus der ersten Zeile der Standardeingabe gelesen; so steht er in keinem\n"
     "Befehlsverlauf. Wirkt auf die laufende Bridge, sonst auf die gespeicherten Einstellungen\n"
     "und den Schlüsselbund.\n"
     "\n"
     "Exit-Status: 0 gekoppelt, 1 Kopplung fehlgeschlagen, 2 falscher Aufruf.\n"},
    {"unpair",
     "Aufruf: velantrix-bridge unpair\n"
     "\n"
     "Hebt die Kopplung auf. Einstellungen, Anmeldung und Praxisschlüssel bleiben erhalten.\n"
     "\n"
     "Exit-Status: 0 Kopplung aufgehoben oder war nicht gekoppelt, 2 falscher Aufruf.\n"},
    {"status",
     "Aufruf: velantrix-bridge status [--json]\n"
     "\n"
     "Zeigt Kopplung, Anmeldung, Verzeichnisüberwachung, Einstellungen, zuletzt exportierte\n"
     "Kürzel und die Zahl der Importe und Exporte der laufenden Bridge. --json gibt dasselbe als\n"
     "JSON aus, mit \"running\":true; läuft keine Bridge, {\"running\":false}.\n"
     "\n"
     "Exit-Status: 0 gekoppelt und Überwachung läuft; 3 nicht gekoppelt, Überwachung inaktiv\n"
     "oder keine Bridge läuft; 1 die Bridge hat nicht geantwortet; 2 falscher Aufruf.\n"},
    {"log",
     "Aufruf: velantrix-bridge log [-f]\n"
     "\n"
     "Gibt das Aktivitätenprotokoll der laufenden Bridge aus, neueste Zeile zuletzt. -f (oder\n"
     "--follow) gibt danach jeden neuen Eintrag aus, bis die Bridge endet.\n"
     "\n"
     "Exit-Status: 0 ausgegeben, 1 keine Bridge läuft, 2 falscher Aufruf.\n"},
    {"signin",
     "Aufruf: velantrix-bridge signin E-MAIL\n"
     "\n"
     "Meldet die laufende Bridge bei den Cloud-Diensten an. Das Passwort wird am Terminal ohne\n"
     "Anzeige abgefragt oder aus der ersten Zeile der Standardeingabe gelesen, nie von der\n"
     "Befehlszeile.\n"
     "\n"
     "Exit-Status: 0 angemeldet, 1 Anmeldung fehlgeschlagen oder keine Bridge läuft,\n"
     "2 falscher Aufruf oder kein Passwort.\n"},
    {"signout",
     "Aufruf: velantrix-bridge signout\n"
     "\n"
     "Meldet die laufende Bridge von den Cloud-Diensten ab und sagt, ob jemand angemeldet war.\n"
     "Kopplung, Einstellungen und Praxisschlüssel bleiben erhalten.\n"
     "\n"
     "Exit-Status: 0 abgemeldet oder war niemand angemeldet, 1 keine Bridge läuft,\n"
     "2 falscher Aufruf.\n"},
    {"config",
     "Aufruf: velantrix-bridge config list\n"
     "       velantrix-bridge config get SCHLÜSSEL\n"
     "       velantrix-bridge config set SCHLÜSSEL WERT\n"
     "\n"
     "list zeigt alle bekannten Schlüssel mit dem wirksamen Wert; „(Standard)“ markiert einen\n"
     "eingebauten Standardwert, der nicht gespeichert ist. get gibt den wirksamen Wert eines\n"
     "Schlüssels aus: den gespeicherten, sonst den Standardwert. set speichert einen Wert; die\n"
     "fünf Schnittstellen-Einstellungen (pvs_gdtInDir, pvs_gdtOutDir, pvs_gdtEncoding,\n"
     "pvs_senderId, pvs_receiverId; auch ohne „pvs_“ geschrieben) übernimmt die laufende Bridge\n"
     "sofort, pvs_allowedWebOrigins bei ihrem nächsten Start. pvs_allowedWebOrigins ist eine\n"
     "JSON-Liste von Herkünften der Form schema://host[:port] ohne Pfad, z. B.\n"
     "'[\"https://praxis.example.de\"]'. Ein Zeichensatz, den die Bridge nicht kennt, wird\n"
     "gespeichert; der Hinweis nennt den Zeichensatz, der dann verwendet wird.\n"
     "Kopplung (pvs_practiceId, pvs_userId) ändern pair und unpair.\n"
     "\n"
     "Exit-Status: 0 Erfolg, 1 Speichern fehlgeschlagen, 2 unbekannter Schlüssel, unzulässiger\n"
     "Wert oder falscher Aufruf.\n"},
    {"import",
     "Aufruf: velantrix-bridge import DATEI\n"
     "\n"
     "Importiert eine GDT-Datei jetzt mit der gespeicherten Kopplung und den Einstellungen, wie\n"
     "es die Verzeichnisüberwachung täte: die Sitzung wird gespeichert und die Datei gelöscht.\n"
     "Gibt die Protokollzeilen des Imports und sein Ergebnis als JSON aus. Läuft eine Bridge,\n"
     "importiert sie die Datei.\n"
     "\n"
     "Exit-Status: 0 importiert, 1 Import fehlgeschlagen, 2 falscher Aufruf.\n"},
    {"diagnose",
     "Aufruf: velantrix-bridge diagnose [DATEI]\n"
     "\n"
     "Schreibt ein Support-Paket (tar.gz) für die Fehlersuche, ohne Geheimnisse: Status,\n"
     "Einstellungen ohne Schlüssel, die letzten 1000 Protokollzeilen, Versionen der Bridge und\n"
     "ihrer Bibliotheken, wer Port 12480 belegt, inotify-Grenzen, Sitzungsart (X11/Wayland),\n"
     "ob der Schlüsselbund antwortet und entsperrt ist, ob das Backend antwortet, und die\n"
     "installierten Browser-Richtlinien. Ohne DATEI entsteht\n"
     "velantrix-diagnose-RECHNER-DATUM.tar.gz im aktuellen Verzeichnis. Gibt den Pfad aus.\n"
     "\n"
     "Exit-Status: 0 geschrieben, 1 Schreiben fehlgeschlagen, 2 falscher Aufruf.\n"},
    {"invoke",
     "Aufruf: velantrix-bridge invoke BEFEHL JSON\n"
     "\n"
     "Führt einen Host-Befehl genau so aus, wie ihn die Seite im Fenster aufruft, z. B.\n"
     "  velantrix-bridge invoke read_gdt_file '{\"path\":\"/tmp/in/p.gdt\",\"encoding\":\"IBM850\"}'\n"
     "Gibt das Ergebnis als JSON aus, oder den Fehlertext des Befehls auf der\n"
     "Standardfehlerausgabe.\n"
     "\n"
     "Exit-Status: 0 Erfolg, 1 der Befehl ist fehlgeschlagen, 2 unbekannter Befehl, kein\n"
     "gültiges JSON oder falscher Aufruf.\n"},
    {"watch",
     "Aufruf: velantrix-bridge watch VERZEICHNIS\n"
     "\n"
     "Gibt jede GDT-Datei aus, die die Verzeichnisüberwachung in VERZEICHNIS meldet, einen Pfad\n"
     "pro Zeile, bis Strg+C.\n"
     "\n"
     "Exit-Status: 0 beendet, 1 Überwachung nicht möglich, 2 falscher Aufruf.\n"},
    {"api",
     "Aufruf: velantrix-bridge api GET|POST|PATCH ENDPUNKT [JSON]\n"
     "\n"
     "Ein Aufruf des Praxis-Backends (VELANTRIX_API_URL wählt es); gibt\n"
     "{\"ok\":…,\"status\":…,\"data\":…} aus.\n"
     "\n"
     "Exit-Status: 0 Antwort 2xx, 1 sonst, 2 falscher Aufruf.\n"},
    {"gdt",
     "Aufruf: velantrix-bridge gdt show DATEI [--encoding ZEICHENSATZ]\n"
     "       velantrix-bridge gdt record ARGUMENTE.json\n"
     "\n"
     "show gibt den Patienten aus, den ein 6301-Satz ergibt, als JSON (ZEICHENSATZ: IBM850\n"
     "(Standard), ISO-8859-15, CP1252, UTF-8). record gibt den Text des 6310-Satzes aus, den die\n"
     "Bridge für patient, senderId, receiverId, treatment, deviceCode, encoding und version der\n"
     "JSON-Datei schreibt.\n"
     "\n"
     "Exit-Status: 0 Erfolg, 1 Datei nicht lesbar oder ungültig, 2 falscher Aufruf.\n"},
    {"help",
     "Aufruf: velantrix-bridge help [BEFEHL]\n"
     "\n"
     "Zeigt die Übersicht oder die Hilfe zu einem Befehl (wie velantrix-bridge BEFEHL --help).\n"},
}};

}  // namespace

// The summary is one literal; VX_BRIDGE_VERSION is joined to it by string-literal concatenation,
// so the macro has to expand to a string literal.
std::string main_help() {
  // Each line is its own literal joined by the compiler; the columns are aligned with spaces, so a
  // longer command entry means realigning the description column by hand.
  return "Velantrix PVS Bridge " VX_BRIDGE_VERSION
         "\n"
         "\n"
         "Aufruf:\n"
         "  velantrix-bridge                  Anwendung mit Fenster starten\n"
         "  velantrix-bridge --headless       Bridge ohne Fenster betreiben (Dienst, Server)\n"
         "  velantrix-bridge BEFEHL …         einen der Befehle unten ausführen\n"
         "  velantrix-bridge --version        Version ausgeben\n"
         "\n"
         "Befehle für die Bridge dieses Benutzers:\n"
         "  pair [PIN]                koppeln (ohne PIN wird er abgefragt)\n"
         "  unpair                    Kopplung aufheben\n"
         "  status [--json]           Zustand; Exit-Status 0 nur gekoppelt mit laufender\n"
         "                            Überwachung, sonst 3 (auch wenn keine Bridge läuft)\n"
         "  log [-f]                  Aktivitätenprotokoll (-f: fortlaufend)\n"
         "  signin E-MAIL             anmelden (Passwort wird abgefragt oder von stdin gelesen)\n"
         "  signout                   abmelden\n"
         "  config list               alle Einstellungen mit wirksamem Wert\n"
         "  config get SCHLÜSSEL      wirksamen Wert einer Einstellung ausgeben\n"
         "  config set SCHLÜSSEL WERT Einstellung speichern\n"
         "  import DATEI              eine GDT-Datei jetzt importieren\n"
         "  diagnose [DATEI]          Support-Paket (tar.gz) ohne Geheimnisse schreiben\n"
         "\n"
         "Werkzeuge:\n"
         "  invoke BEFEHL JSON        einen Host-Befehl wie die Seite ausführen\n"
         "  watch VERZEICHNIS         gemeldete GDT-Dateien ausgeben, bis Strg+C\n"
         "  api METHODE ENDPUNKT [JSON]  ein Aufruf des Praxis-Backends\n"
         "  gdt show DATEI [--encoding ZEICHENSATZ]  Patient eines 6301-Satzes als JSON\n"
         "  gdt record ARGUMENTE.json 6310-Satz für die angegebenen Daten\n"
         "  help [BEFEHL]             diese Übersicht oder die Hilfe zu einem Befehl\n"
         "\n"
         "Exit-Status: 0 Erfolg, 1 Fehler, 2 falscher Aufruf, 3 (status) nicht gekoppelt,\n"
         "Überwachung inaktiv oder keine Bridge.\n"
         "Hilfe zu einem Befehl: velantrix-bridge help BEFEHL oder velantrix-bridge BEFEHL --help\n";
}

std::optional<std::string> command_help(std::string_view command) {
  // A linear scan over the table that copies the matching text into the returned string; an
  // unknown name, the empty string included, gives nothing.
  for (const auto& entry : kCommands)
    if (entry.name == command) return std::string(entry.text);
  return std::nullopt;
}

const std::vector<std::string_view>& command_names() {
  // Built once on the first call as a function-local static, whose initialisation C++ runs only
  // once even across threads, and then handed out by reference for the rest of the program.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all;
    // The views point into the string literals of kCommands, which live as long as the program, so
    // they stay valid; the order is the table's, with help last.
    for (const auto& entry : kCommands) all.push_back(entry.name);
    return all;
  }();
  return names;
}

std::string unknown_command_text(std::string_view command) {
  std::string text = "Unbekannter Befehl \u201E" + std::string(command) + "\u201C. Bekannte Befehle: ";
  // Marks the first name so the separator ", " goes only between names, never in front of the
  // first.
  bool first = true;
  for (std::string_view name : command_names()) {
    text += (first ? "" : ", ") + std::string(name);
    first = false;
  }
  return text + ". Hilfe: velantrix-bridge --help";
}

// Decides from the arguments alone whether help is wanted instead of running the command.
bool asks_for_help(const std::vector<std::string>& args) {
  // "-h" counts only in first place while "--help" counts anywhere: {"set", "-h"} is not a help
  // request, but {"-h"} and {"set", "--help"} are.
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) return true;
  return std::find(args.begin(), args.end(), "--help") != args.end();
}

}  // namespace vx::cli
