// The screens of the real window under Xvfb, driven through WebKitWebDriver as an operator
// would: pairing against the reference practice backend, the e-mail sign-in screen (also against
// the sign-in emulator), and the main screen with its configuration form, banner and activity log.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <thread>

#include "tests/support/emulator_suite.h"
#include "tests/support/practice_backend.h"
#include "tests/support/process.h"
#include "tests/support/stub_tools.h"
#include "tests/support/temp_dir.h"
#include "tests/support/webdriver.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using ::testing::HasSubstr;

constexpr const char* kEnter = "\xEE\x80\x87";  // WebDriver's Enter key, U+E007
constexpr const char* kTab = "\xEE\x80\x84";    // U+E004

// The ids of the elements that Tab visits from the focused one on, and whether each shows
// a focus ring.
Json tab_order(WebDriverSession& page, int steps) {
  Json visited = Json::array();
  for (int i = 0; i < steps; ++i) {
    page.press_keys(kTab);
    visited.push_back(page.execute(R"js(
      const e = document.activeElement;
      return e.id + (getComputedStyle(e).outlineStyle === 'solid' ? '' : ' (no focus ring)');
    )js"));
  }
  return visited;
}

// The text of an element (empty when absent) and whether it is shown.
Json shown(WebDriverSession& page, const std::string& css) {
  return page.execute(R"js(
    const element = document.querySelector(arguments[0]);
    return element ? { text: element.textContent.trim().replace(/\s+/g, ' '),
                       visible: element.offsetParent !== null || getComputedStyle(element).position === 'fixed' }
                   : null;
  )js",
                      Json::array({css}));
}
std::string text_of(WebDriverSession& page, const std::string& css) { return shown(page, css)["text"]; }
bool visible(WebDriverSession& page, const std::string& css) {
  Json s = shown(page, css);
  return !s.is_null() && s["visible"] == true;
}

// Replaces a field's text as an operator does: the whole text selected, then typed over (or
// deleted with Backspace), so the page sees real input events.
void retype(WebDriverSession& page, const std::string& css, const std::string& text) {
  page.execute("const field = document.querySelector(arguments[0]); field.focus(); field.select();", Json::array({css}));
  page.type(css, text.empty() ? std::string("\xEE\x80\x83") : text);  // U+E003 Backspace
}

// What the operator sees, kept as an artefact of the run (build/*/tests/artifacts/). An artefact,
// not a check: a snapshot the driver does not deliver is reported and the test goes on.
void save_screenshot(WebDriverSession& page, const std::string& name) {
  const fs::path shot = fs::path(VX_BINARY_DIR) / "tests" / "artifacts" / ("screens_" + name + ".png");
  fs::create_directories(shot.parent_path());
  // The driver's snapshot waits for the next frame, and a page with nothing moving draws none:
  // a dot that is invisible to the eye changes for a few seconds, so frames keep coming.
  page.execute(R"js(
    const dot = document.createElement('div');
    dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';
    document.body.append(dot);
    const until = performance.now() + 3000;
    const tick = (now) => {
      dot.style.background = `rgba(0, 0, 0, ${(Math.round(now) % 2) / 100})`;
      if (now < until) requestAnimationFrame(tick); else dot.remove();
    };
    requestAnimationFrame(tick);
  )js");
  try {
    write_file(shot, page.screenshot_png());
  } catch (const std::exception& e) {
    std::cerr << "screenshot " << name << " not saved: " << e.what() << "\n";
  }
}

std::string settings_value(const fs::path& config, const std::string& key) {
  std::ifstream in(config / "settings.json");
  Json settings = Json::parse(in, nullptr, false);
  return settings.is_object() && settings.contains(key) ? settings[key].get<std::string>() : std::string();
}

// One bridge user: scratch configuration, runtime directory and GDT directories, the reference
// backend with a demo practice, and the desktop's paste tools replaced by recording stubs (the
// paste test must not type into the display). The window starts on demand.
class ScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    fs::create_directories(config_);
    fs::create_directories(in_);
    fs::create_directories(out_);
    Json settings = {{"pvs_gdtInDir", in_.string()}, {"pvs_gdtOutDir", out_.string()}};
    write_file(config_ / "settings.json", settings.dump());
    auto demo = backend_.demoPractice();
    ASSERT_TRUE(demo) << backend_.process().err();
    practice_ = demo->practiceId;
    pin_ = demo->pin;
    stubs_.add_recording("xclip");
    stubs_.add_recording("xdotool");
    env_ = {{"XDG_RUNTIME_DIR", (dir_ / "run").string()},
            {"VELANTRIX_CONFIG_DIR", config_.string()},
            {"VELANTRIX_API_URL", backend_.base()},
            {"VELANTRIX_LOOPBACK_PORT", std::to_string(free_port())},
            {"PATH", (stubs_.dir() / "bin").string() + ":/usr/local/bin:/usr/bin:/bin"}};
  }

  WebDriverSession& open_window() {
    page_ = std::make_unique<WebDriverSession>(env_);
    return *page_;
  }

  // Pairs this user's stores through the command line before the window starts.
  void pair_beforehand() {
    ProcessOptions options;
    options.env = env_;
    options.env.erase("PATH");
    ProcessResult paired = run_bridge({"pair", pin_}, options);
    ASSERT_EQ(paired.exit_code, 0) << paired.err;
  }

  // Sends an action as the page does and returns the answer.
  Json act(const Json& action) {
    return page_->execute_async("const [a, done] = arguments; window.velantrix.act(a.action, a).then(done);",
                                Json::array({action}));
  }

  TempDir dir_;
  fs::path config_ = dir_ / "config", in_ = dir_ / "gdt-in", out_ = dir_ / "gdt-out";
  PracticeBackend backend_{dir_ / "backend.sqlite", {"--demo"}};
  StubTools stubs_;
  std::map<std::string, std::string> env_;
  std::string practice_, pin_;
  std::unique_ptr<WebDriverSession> page_;
};

TEST_F(ScreensTest, PairingWithTheBackendThenUnpairing) {
  WebDriverSession& page = open_window();
  page.wait_for("document.body.dataset.screen === 'pairing'");
  EXPECT_EQ(text_of(page, "#pairing-screen .badge"), "Kopplung ausstehend");
  EXPECT_EQ(text_of(page, "#pairing-screen h1"), "Praxis-Kopplung");
  EXPECT_EQ(text_of(page, "#pairing-screen .lead"),
            "Geben Sie den in der Velantrix Web-App (unter Einstellungen → PVS Integration) generierten "
            "6-stelligen Kopplungs-PIN ein.");
  EXPECT_EQ(text_of(page, "label[for=pin]"), "Kopplungs-PIN");
  EXPECT_TRUE(visible(page, "#pin-clear")) << "nobody is signed in";
  EXPECT_FALSE(visible(page, "#pairing-logout"));
  EXPECT_FALSE(visible(page, "#pairing-error"));
  EXPECT_EQ(page.execute("return document.activeElement.id === 'pin' || document.activeElement === document.body;"),
            true);

  // Keyboard: the controls in order, each with a visible focus ring ("Gerät koppeln" is
  // disabled while the field is empty, so Tab passes it).
  page.execute("document.getElementById('pin').focus();");
  EXPECT_EQ(tab_order(page, 2), (Json{"pin-clear", "to-login"}));

  // Letters never reach the field; five digits keep the button disabled, the sixth enables it.
  page.type("#pin", "12ab3-45");
  Json field = page.execute("return { value: pin.value, disabled: document.getElementById('pair-button').disabled };");
  EXPECT_EQ(field["value"], "12345");
  EXPECT_EQ(field["disabled"], true);
  // Enter with the button disabled sends nothing.
  page.type("#pin", kEnter);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(visible(page, "#pairing-error"));

  // A wrong PIN: the backend's own text, in the error box and the log.
  const std::string wrong = pin_.substr(0, 5) + (pin_[5] == '9' ? "0" : std::string(1, pin_[5] + 1));
  retype(page, "#pin", wrong);
  EXPECT_EQ(page.execute("return document.getElementById('pair-button').disabled;"), false);
  page.click("#pair-button");
  page.wait_for("!document.getElementById('pairing-error').hidden");
  EXPECT_EQ(text_of(page, "#pairing-error"), "Ungültige oder abgelaufene PIN");
  EXPECT_EQ(text_of(page, "#pair-button"), "Gerät koppeln");
  EXPECT_EQ(page.execute("return pin.value;"), wrong) << "the field keeps its value";
  save_screenshot(page, "pairing");

  // "PIN-Eingabe leeren" empties the field; the right PIN and Enter pair the bridge.
  page.click("#pin-clear");
  EXPECT_EQ(page.execute("return { value: pin.value, disabled: document.getElementById('pair-button').disabled };"),
            (Json{{"value", ""}, {"disabled", true}}));
  page.type("#pin", pin_ + kEnter);
  page.wait_for("document.body.dataset.screen === 'main'");
  EXPECT_EQ(text_of(page, ".app-header h1"), "Velantrix PVS Bridge");
  page.wait_for("document.getElementById('watch-text').textContent === 'Überwachung läuft'");
  EXPECT_EQ(page.execute("return getComputedStyle(document.querySelector('#watch-badge .dot')).backgroundColor;"),
            "rgb(34, 195, 93)")
      << "success hsl(142 70% 45%)";
  EXPECT_EQ(page.execute("return document.getElementById('practiceId').value;"), practice_);
  EXPECT_EQ(page.execute("return document.getElementById('practiceId').disabled;"), true);
  EXPECT_THAT(text_of(page, "#log-list"), HasSubstr("Kopplung erfolgreich abgeschlossen! Praxis: " + practice_));
  // The PIN as typed never reaches the state document.
  Json state = act({{"action", "getState"}});
  EXPECT_EQ(state.dump().find(pin_), std::string::npos) << state.dump();

  // Unpairing returns to the pairing screen.
  page.click("#disconnect");
  page.wait_for("document.body.dataset.screen === 'pairing'");
  EXPECT_TRUE(visible(page, "#pin"));
  EXPECT_EQ(settings_value(config_, "pvs_practiceId"), "");
}

TEST_F(ScreensTest, EmailScreenSwitchesBackAndForthAndShowsTheSignInError) {
  WebDriverSession& page = open_window();
  page.wait_for("document.body.dataset.screen === 'pairing'");
  EXPECT_EQ(text_of(page, "#to-login"), "Oder mit E-Mail & Passwort anmelden →");
  page.click("#to-login");
  page.wait_for("document.body.dataset.screen === 'login'");
  EXPECT_FALSE(visible(page, "#pairing-screen"));
  EXPECT_EQ(text_of(page, "#login-screen .badge"), "Sicherheit & E2EE");
  EXPECT_EQ(text_of(page, "#login-screen h1"), "Velantrix Bridge");
  EXPECT_EQ(text_of(page, "#login-screen .lead"),
            "Melden Sie sich mit Ihren Praxisdaten an, um das PVS-Gateway zu starten.");
  EXPECT_EQ(text_of(page, "label[for=email]"), "E-Mail-Adresse");
  EXPECT_EQ(text_of(page, "label[for=password]"), "Passwort");
  EXPECT_EQ(page.execute("return [email.type, email.required, password.type, password.required, password.placeholder];"),
            (Json{"email", true, "password", true, "••••••••"}));

  save_screenshot(page, "login");

  // A complete form goes to the bridge; without hosted services it says so in German.
  page.type("#email", "praxis@beispiel.de");
  page.type("#password", "geheim");
  page.click("#login-button");
  page.wait_for("!document.getElementById('login-error').hidden");
  EXPECT_EQ(text_of(page, "#login-error"), "Cloud-Anmeldung ist auf diesem Rechner nicht eingerichtet.");
  Json state = act({{"action", "getState"}});
  EXPECT_EQ(state.dump().find("geheim"), std::string::npos) << "the password is no part of the state";
  EXPECT_EQ(state.dump().find("praxis@beispiel.de"), std::string::npos);

  // The form check accepts only a well-formed address: for "praxis" nothing reaches the bridge
  // (a sign-in attempt would publish documents).
  page.execute("window.__documents = 0; window.velantrix.listen('bridge-state', () => window.__documents++);");
  retype(page, "#email", std::string("praxis") + kEnter);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(page.execute("return [email.validity.valid, window.__documents];"), (Json{false, 0}));

  page.click("#to-pairing");
  page.wait_for("document.body.dataset.screen === 'pairing'");
  EXPECT_FALSE(visible(page, "#login-screen"));
  EXPECT_TRUE(visible(page, "#to-login"));

  // With a user signed in, the pairing screen offers "Abmelden" instead of emptying the PIN
  // (the page renders the document it is given; this bridge has no hosted sign-in).
  page.execute_async(R"js(
    const done = arguments[0];
    window.velantrix.act('getState').then((state) => {
      window.__velantrixDeliver('bridge-state', { ...state, user: { uid: 'u-1', email: 'praxis@beispiel.de' } });
      done();
    });
  )js");
  EXPECT_TRUE(visible(page, "#pairing-logout"));
  EXPECT_EQ(text_of(page, "#pairing-logout"), "Abmelden");
  EXPECT_FALSE(visible(page, "#pin-clear"));
}

// With the sign-in emulator: a wrong password shows the mapped German text, the right one signs
// in and the pairing screen then offers "Abmelden".
TEST_F(ScreensTest, SignInThroughTheEmulatorShowsTheMappedErrorThenAbmelden) {
  // The stubs leave only their own directory on this process's PATH; the emulators' script and
  // runtimes need the system's while they start.
  const std::string stubbed = std::getenv("PATH");
  setenv("PATH", env_["PATH"].c_str(), 1);
  EmulatorSuite& emulators = sharedEmulators();
  setenv("PATH", stubbed.c_str(), 1);
  for (const auto& [name, value] : emulators.environment()) env_[name] = value;
  emulators.createUser("anmeldung@beispiel.de", "richtig-123456");

  WebDriverSession& page = open_window();
  page.wait_for("document.body.dataset.screen === 'pairing'");
  EXPECT_FALSE(visible(page, "#pairing-logout"));
  page.click("#to-login");
  page.wait_for("document.body.dataset.screen === 'login'");
  page.type("#email", "anmeldung@beispiel.de");
  page.type("#password", "falsch");
  page.click("#login-button");
  page.wait_for("!document.getElementById('login-error').hidden");
  EXPECT_EQ(text_of(page, "#login-error"), "Das Passwort ist falsch.");
  EXPECT_EQ(act({{"action", "getState"}})["user"], nullptr);

  // The screen stays where the operator chose it; back on the pairing screen the user is shown.
  retype(page, "#password", std::string("richtig-123456") + kEnter);
  page.wait_for("!document.getElementById('pairing-logout').hidden");
  EXPECT_EQ(page.execute("return document.body.dataset.screen;"), "login");
  EXPECT_FALSE(visible(page, "#login-error"));
  page.click("#to-pairing");
  page.wait_for("document.body.dataset.screen === 'pairing'");
  EXPECT_TRUE(visible(page, "#pairing-logout"));
  EXPECT_EQ(text_of(page, "#pairing-logout"), "Abmelden");
  EXPECT_FALSE(visible(page, "#pin-clear"));
  EXPECT_EQ(act({{"action", "getState"}})["user"]["email"], "anmeldung@beispiel.de");
  save_screenshot(page, "pairing_signed_in");

  page.click("#pairing-logout");
  page.wait_for("document.getElementById('pairing-logout').hidden");
  EXPECT_EQ(act({{"action", "getState"}})["user"], nullptr);
}

TEST_F(ScreensTest, MainScreenConfigurationExportBannerAndLog) {
  pair_beforehand();
  WebDriverSession& page = open_window();
  page.wait_for("document.body.dataset.screen === 'main'");
  page.wait_for("document.getElementById('watch-text').textContent === 'Überwachung läuft'");
  EXPECT_FALSE(visible(page, "#codes-badge")) << "no export yet";
  EXPECT_FALSE(visible(page, "#banner"));
  EXPECT_EQ(page.execute("return [...gdtEncoding.options].map((o) => o.value + '=' + o.textContent);"),
            (Json{"IBM850=IBM850 (CP850 / Windows Standard)", "ISO-8859-15=ISO-8859-15 (Latin 9)",
                  "CP1252=Windows-1252 / NSWindowsCP1252 (tomedo)", "UTF-8=UTF-8"}));
  EXPECT_EQ(page.execute("return [gdtInDir.value, gdtOutDir.value, gdtEncoding.value, senderId.value, receiverId.value];"),
            (Json{in_.string(), out_.string(), "IBM850", "VELANT", "TOMEDO"}));
  // Nothing depends on an emoji font (a machine without one shows an empty box): the paste test's
  // keyboard is drawn like every other symbol. The character-set selection shows its whole label.
  EXPECT_EQ(page.execute("const b = document.getElementById('test-paste');"
                         "return [b.querySelector('svg.icon use')?.getAttribute('href') ?? null,"
                         " /\\p{Extended_Pictographic}/u.test(b.textContent), b.textContent.trim()];"),
            (Json{"#i-keyboard", false, "Tastatursimulation testen (Strg+Alt+V)"}));
  Json room = page.execute(R"js(
    const select = document.getElementById('gdtEncoding');
    const style = getComputedStyle(select);
    const context = document.createElement('canvas').getContext('2d');
    context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const label = select.options[select.selectedIndex].textContent;
    // The label, the padding and the drop-down arrow.
    const needed = context.measureText(label).width + parseFloat(style.paddingLeft) + parseFloat(style.paddingRight) + 16;
    return { needed: Math.ceil(needed), width: select.clientWidth };
  )js");
  EXPECT_LE(room["needed"].get<int>(), room["width"].get<int>()) << room;

  // Keyboard: from the header's first button through the form to the log's buttons (the
  // practice id is disabled and skipped; the launch-at-login switch follows the form).
  page.execute("document.getElementById('disconnect').focus();");
  EXPECT_EQ(tab_order(page, 10), (Json{"main-logout", "gdtInDir", "gdtOutDir", "gdtEncoding", "senderId", "receiverId",
                                       "save-config", "launchAtLogin", "test-paste", "clear-log"}));
  EXPECT_EQ(page.execute("return [...document.querySelectorAll('#main-screen input, #main-screen select')]"
                         ".filter((f) => !f.labels.length).map((f) => f.id);"),
            Json::array())
      << "every field has its label";

  // Typing a directory stores it at once; the saved indicator shows and goes again.
  const fs::path typed = dir_ / "neu-ein";
  retype(page, "#gdtInDir", typed.string());
  page.wait_for("document.getElementById('saved-note').textContent === '✓ Gespeichert'", std::chrono::seconds(5));
  EXPECT_EQ(text_of(page, "#save-config"), "Gespeichert!");
  page.wait_for("document.getElementById('saved-note').textContent === ''", std::chrono::seconds(10));
  EXPECT_EQ(text_of(page, "#save-config"), "Konfiguration speichern");
  EXPECT_EQ(settings_value(config_, "pvs_gdtInDir"), typed.string());

  // The form check marks an empty required field and refuses the save.
  retype(page, "#senderId", "");
  page.click("#save-config");
  // On a loaded machine the page may still be busy with the edit when the click returns.
  page.wait_for("senderId.getAttribute('aria-invalid') === 'true'", std::chrono::seconds(5));
  EXPECT_EQ(page.execute("return [senderId.getAttribute('aria-invalid'), receiverId.getAttribute('aria-invalid'), "
                         "document.activeElement.id];"),
            (Json{"true", nullptr, "senderId"}));
  EXPECT_THAT(text_of(page, "#log-list"), ::testing::Not(HasSubstr("Konfiguration erfolgreich gespeichert.")));
  page.type("#senderId", "PRAXIS1");
  retype(page, "#gdtInDir", in_.string() + kEnter);
  page.wait_for("document.getElementById('log-list').textContent.includes('Konfiguration erfolgreich gespeichert.')");
  EXPECT_EQ(page.execute("return senderId.getAttribute('aria-invalid');"), nullptr);
  EXPECT_EQ(settings_value(config_, "pvs_senderId"), "PRAXIS1");
  page.wait_for("document.getElementById('log-list').textContent.includes('Verzeichnisüberwachung aktiv')");

  // A record in, its report out: a log line, the codes badge and a new paste text.
  const std::string paste_before = act({{"action", "getState"}})["latestTreatmentText"];
  fs::copy_file(fs::path(VX_SOURCE_DIR) / "samples" / "patient_6301_ibm850.gdt", in_ / "p1.gdt");
  page.wait_for("document.getElementById('log-list').textContent.includes('Lokale GDT-Datei entfernt')",
                std::chrono::seconds(60));
  ProcessResult completed =
      run_process({VX_TOOL_VELANTRIX_PRACTICE_BACKEND, "complete-newest", "--url", backend_.base()});
  ASSERT_EQ(completed.exit_code, 0) << completed.err;
  page.wait_for("!document.getElementById('codes-badge').hidden", std::chrono::seconds(60));
  EXPECT_EQ(text_of(page, "#codes-badge"), "Zuletzt exportierte Kürzel: ANA, BEF, BEU");
  EXPECT_EQ(page.execute("return getComputedStyle(document.getElementById('codes')).fontWeight;"), "700");
  EXPECT_THAT(text_of(page, "#log-list"), HasSubstr("in Cloud erfolgreich synchronisiert"));
  const std::string paste_after = act({{"action", "getState"}})["latestTreatmentText"];
  EXPECT_NE(paste_after, paste_before);
  // The paste test sends that text to the clipboard tool.
  page.click("#test-paste");
  page.wait_for("document.getElementById('log-list').textContent.includes('Tastatursimulation erfolgreich ausgefuehrt!')");
  EXPECT_EQ(stubs_.recorded("xclip", "stdin"), paste_after);

  // A session older than seven days: the banner; "Ausblenden" hides it.
  const auto eight_days_ago = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch() - std::chrono::hours(24 * 8))
                                  .count();
  core::PvsApiResponse stale = backend_.request(
      "POST", "/admin/sessions/alt-1/complete",
      Json{{"practiceId", practice_}, {"payload", {{"treatment", {{"sections", Json::array()}}}}},
           {"exportTimestamp", eight_days_ago}});
  ASSERT_TRUE(stale.ok) << stale.data.dump();
  page.wait_for("!document.getElementById('banner').hidden", std::chrono::seconds(60));
  EXPECT_EQ(page.execute("return document.getElementById('banner').getAttribute('role');"), "alert");
  EXPECT_FALSE(text_of(page, "#banner-text").empty());
  EXPECT_EQ(page.execute("return getComputedStyle(document.getElementById('banner')).backgroundColor;"),
            "rgb(239, 68, 68)")
      << "destructive hsl(0 84.2% 60.2%)";
  page.execute("document.querySelector('.column.card').scrollTop = 0;");
  save_screenshot(page, "main");
  page.click("#dismiss-banner");
  page.wait_for("document.getElementById('banner').hidden");

  // The log keeps the 50 newest entries, newest first, one row per entry of the document.
  for (int i = 0; i < 55; ++i) act({{"action", "saveConfig"}});
  Json state = act({{"action", "getState"}});
  ASSERT_EQ(state["logs"].size(), 50u);
  Json ids = Json::array();
  for (const Json& entry : state["logs"]) {
    EXPECT_EQ(entry["text"], "Konfiguration erfolgreich gespeichert.");
    ids.push_back(entry["id"]);
  }
  page.wait_for("JSON.stringify([...document.querySelectorAll('#log-list > li')].map((r) => r.dataset.id)) === '" +
                ids.dump() + "'");
  Json first = page.execute(R"js(
    const row = document.querySelector('#log-list > li');
    const time = row.querySelector('.log-time');
    return { time: time.textContent, font: getComputedStyle(time).fontWeight,
             symbol: row.querySelector('.log-symbol') !== null,
             color: getComputedStyle(row.querySelector('.log-symbol')).color };
  )js");
  EXPECT_TRUE(std::regex_match(first["time"].get<std::string>(), std::regex("\\[\\d\\d:\\d\\d:\\d\\d\\]"))) << first;
  EXPECT_EQ(first["font"], "700");
  EXPECT_EQ(first["color"], "rgb(34, 195, 93)") << "success";

  // An info line has no symbol; "Protokoll leeren" empties the log.
  page.click("#clear-log");
  page.wait_for("document.getElementById('log-list').hidden");
  EXPECT_TRUE(visible(page, "#log-empty"));
  EXPECT_EQ(text_of(page, "#log-empty"), "Keine Aktivitäten aufgezeichnet.");
  page.click("#test-paste");
  page.wait_for("document.querySelectorAll('#log-list > li').length === 2");
  EXPECT_EQ(page.execute(R"js(
    return [...document.querySelectorAll('#log-list > li')].map((r) => [r.className, r.querySelector('.log-symbol') !== null]);
  )js"),
            Json::array({Json::array({"log-row log-success", true}), Json::array({"log-row log-info", false})}));
}

TEST_F(ScreensTest, AutostartSwitchShowsWhatTheDocumentSays) {
  WebDriverSession& page = open_window();
  page.wait_for("document.body.dataset.screen === 'pairing'");
  // The page renders any document it is given; the switch exists only with the field.
  Json seen = page.execute_async(R"js(
    const done = arguments[0];
    window.__last = null;
    window.velantrix.listen('bridge-state', (state) => { window.__last = state; });
    window.velantrix.act('getState').then((state) => {
      const { launchAtLogin: _, ...without } = state;
      window.__velantrixDeliver('bridge-state', { ...without, screen: 'main' });
      const absent = document.getElementById('launch-row').hidden;
      window.__velantrixDeliver('bridge-state', { ...without, screen: 'main', launchAtLogin: true });
      const on = [document.getElementById('launch-row').hidden, launchAtLogin.checked, launchAtLogin.labels[0].textContent];
      window.__velantrixDeliver('bridge-state', { ...without, screen: 'main', launchAtLogin: false });
      done({ absent, on, off: launchAtLogin.checked });
    });
  )js");
  EXPECT_EQ(seen["absent"], true);
  EXPECT_EQ(seen["on"], (Json{false, true, "Beim Anmelden starten"}));
  EXPECT_EQ(seen["off"], false);

  // Switched by the operator: the action goes to the bridge, and afterwards the switch shows
  // what the latest document says (the document above when the bridge refuses the action, the
  // bridge's own when it takes it).
  page.click("#launchAtLogin");
  page.wait_for("window.__last !== null ? launchAtLogin.checked === (window.__last.launchAtLogin === true) : "
                "launchAtLogin.checked === false");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(page.execute("return launchAtLogin.checked === (window.__last ? window.__last.launchAtLogin === true : false);"),
            true);
}

}  // namespace
}  // namespace vx::test
