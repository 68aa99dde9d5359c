/*
 * Builds the German user-facing texts for a system keyring that is unreachable, slow to answer or
 * locked.
 */
#include "host/stores/credential_store.h"

#include <algorithm>

namespace vx::host {

// The underlying cause is appended verbatim in parentheses at the end.
std::string credential_store_unreachable_text(const std::string& cause) {
  return "Der Schlüsselbund des Systems ist nicht erreichbar, der Praxisschlüssel kann nicht sicher "
         "gespeichert oder gelesen werden. Bitte in einer Desktop-Sitzung mit entsperrtem Schlüsselbund "
         "anmelden (z. B. GNOME-Schlüsselbund) und erneut versuchen. (Ursache: " +
         cause + ")";
}

std::string credential_store_timeout_text(std::chrono::milliseconds time_limit) {
  // Rounds up to whole seconds, at least one: 1500 ms gives 2 Sekunden, 300 ms gives 1 Sekunde,
  // and 0 ms is raised from 0 to 1.
  auto seconds = std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(time_limit).count());
  return "Der Schlüsselbund des Systems hat nicht innerhalb von " + std::to_string(seconds) +
         (seconds == 1 ? " Sekunde" : " Sekunden") + " geantwortet (gesperrt oder blockiert). Bitte den Schlüsselbund entsperren und erneut "
         "versuchen.";
}

// Fixed text; it also tells the user that waiting files stay in the inbox and that no new key is
// created.
std::string credential_store_locked_text() {
  return "Der Schlüsselbund ist gesperrt: Die Bridge kann den Praxisschlüssel und die Cloud-Anmeldung darin "
         "weder lesen noch speichern. Bitte den Schlüsselbund entsperren (z. B. erneut an der Desktop-Sitzung "
         "anmelden oder ihn in „Passwörter und Verschlüsselung“ entsperren). GDT-Dateien bleiben bis dahin im "
         "Eingangsverzeichnis liegen und werden danach übertragen; ein neuer Schlüssel wird nicht erzeugt.";
}

}  // namespace vx::host
