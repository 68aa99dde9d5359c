// `velantrix-bridge config` without a running bridge: the values in effect (stored, else the
// default), the list of known keys, and the checks of a value before it is stored.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "host/stores/settings_store.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace vx::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Known keys in the order the unknown-key error lists them; list prints one line per key.
constexpr const char* kKnownKeys =
    "pvs_gdtInDir, pvs_gdtOutDir, pvs_gdtEncoding, pvs_senderId, pvs_receiverId, pvs_allowedWebOrigins, "
    "pvs_practiceId, pvs_userId, pvs_bridge_device_id, pvs_last_exported_abbr";

class ConfigCli : public ::testing::Test {
 protected:
  // Every test gets its own config, home and runtime directories; the default GDT directories
  // follow HOME, for example home/GDT/in.
  ConfigCli() {
    std::filesystem::create_directories(dir_ / "run");
    options_.env["VELANTRIX_CONFIG_DIR"] = (dir_ / "config").string();
    options_.env["HOME"] = (dir_ / "home").string();
    options_.env["XDG_RUNTIME_DIR"] = (dir_ / "run").string();  // no bridge answers there
  }
  ProcessResult config(const std::vector<std::string>& args) {
    std::vector<std::string> all{"config"};
    all.insert(all.end(), args.begin(), args.end());
    return run_bridge(all, options_);
  }
  // settings.json is read directly to see what set really stored, apart from the defaults that get
  // fills in.
  std::optional<std::string> stored(const std::string& key) {
    return host::SettingsStore(dir_ / "config" / "settings.json").getItem(key);
  }

  TempDir dir_;
  ProcessOptions options_;
};

TEST_F(ConfigCli, GetPrintsTheValueInEffectAndListMarksTheDefaults) {
  const std::string in = (dir_ / "home" / "GDT" / "in").string();
  struct Case {
    std::string key;
    std::string value;
  };
  // Keys without the pvs_ prefix, such as gdtOutDir, are accepted, and an empty default such as
  // pvsPracticeId prints just the newline.
  for (const Case& c : std::vector<Case>{{"pvs_gdtInDir", in},
                                         {"gdtOutDir", (dir_ / "home" / "GDT" / "out").string()},
                                         {"pvs_gdtEncoding", "IBM850"},
                                         {"pvs_senderId", "VELANT"},
                                         {"receiverId", "TOMEDO"},
                                         {"pvs_allowedWebOrigins", "[]"},
                                         {"pvs_practiceId", ""}}) {
    const ProcessResult get = config({"get", c.key});
    EXPECT_EQ(get.exit_code, 0) << c.key << " " << get.err;
    EXPECT_EQ(get.out, c.value + "\n") << c.key;
  }

  ASSERT_EQ(config({"set", "senderId", "PRAXIS1"}).exit_code, 0);
  EXPECT_EQ(config({"get", "pvs_senderId"}).out, "PRAXIS1\n");
  ASSERT_EQ(config({"set", "pvs_gdtInDir", ""}).exit_code, 0);  // an empty value counts as absent
  EXPECT_EQ(config({"get", "pvs_gdtInDir"}).out, in + "\n");

  const ProcessResult list = config({"list"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  // Keys are padded to a column of 24 characters (pvs_last_exported_abbr is 22 plus two spaces),
  // and a value that comes from the default is marked "  (Standard)".
  EXPECT_THAT(list.out, HasSubstr("pvs_gdtInDir            " + in + "  (Standard)\n"));
  EXPECT_THAT(list.out, HasSubstr("pvs_senderId            PRAXIS1\n"));
  EXPECT_THAT(list.out, HasSubstr("pvs_gdtEncoding         IBM850  (Standard)\n"));
  EXPECT_THAT(list.out, HasSubstr("pvs_last_exported_abbr  []  (Standard)\n"));
  // Ten lines, one for each key in kKnownKeys.
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 10);
}

TEST_F(ConfigCli, UnknownKeysAndValuesThatCannotWorkAreRefusedBeforeAnythingIsStored) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string origins = "\u201Epvs_allowedWebOrigins\u201C";
  const std::string form = "schema://host[:port] ohne Pfad, z. B. https://praxis.example.de:8443";
  // Covered: an unknown key on get, a wrong-case key that the prefix rule does not rescue, two
  // keys the bridge manages itself, a bare origin instead of a JSON list, and an origin with a
  // path.
  const std::vector<Case> cases = {
      {{"get", "pvs_nope"},
       "Unbekannter Schlüssel \u201Epvs_nope\u201C. Bekannte Schlüssel: " + std::string(kKnownKeys) + ".\n"},
      {{"set", "gdtindir", "/x"},
       "Unbekannter Schlüssel \u201Egdtindir\u201C. Bekannte Schlüssel: " + std::string(kKnownKeys) + ".\n"},
      {{"set", "pvs_practiceId", "P1"},
       "\u201Epvs_practiceId\u201C setzt die Bridge bei der Kopplung selbst: velantrix-bridge pair oder unpair "
       "verwenden.\n"},
      {{"set", "pvs_bridge_device_id", "x"},
       "\u201Epvs_bridge_device_id\u201C führt die Bridge selbst; es wird nicht von Hand gesetzt.\n"},
      {{"set", "pvs_allowedWebOrigins", "https://praxis.example.de"},
       origins + " erwartet eine JSON-Liste von Herkünften (" + form + "), etwa '[\"https://praxis.example.de\"]'.\n"},
      {{"set", "pvs_allowedWebOrigins", R"(["https://praxis.example.de/app"])"},
       "Keine gültige Herkunft in " + origins + ": \"https://praxis.example.de/app\" (erwartet: " + form + ").\n"},
  };
  for (const auto& c : cases) {
    const ProcessResult refused = config(c.args);
    // Each refusal exits 2 and explains itself on stderr only.
    EXPECT_EQ(refused.exit_code, 2) << c.args[1];
    EXPECT_EQ(refused.err, c.err);
  }
  // Also refused: a missing scheme, a trailing slash, a port above 65535, a query, a non-string
  // element, and an object instead of a list.
  for (const char* bad : {R"(["praxis.example.de"])", R"(["https://praxis.example.de/"])", R"(["https://x:70000"])",
                          R"(["https://x?a=1"])", R"([5])", R"({"origin":"https://x"})"})
    EXPECT_EQ(config({"set", "pvs_allowedWebOrigins", bad}).exit_code, 2) << bad;
  // After all these refusals neither key has been stored.
  EXPECT_FALSE(stored("pvs_allowedWebOrigins"));
  EXPECT_FALSE(stored("pvs_practiceId"));

  // An empty list, an IP with a port, and an uppercase scheme with IPv6 are valid, and each is
  // stored exactly as typed.
  for (const char* good : {"[]", R"(["https://praxis.example.de", "http://192.168.10.5:8080", "HTTP://[::1]:3000"])"}) {
    const ProcessResult set = config({"set", "pvs_allowedWebOrigins", good});
    EXPECT_EQ(set.exit_code, 0) << good << set.err;
    EXPECT_EQ(stored("pvs_allowedWebOrigins"), good);
  }
}

TEST_F(ConfigCli, ACharacterSetLabelNamesTheCharacterSetThatWillBeUsed) {
  struct Case {
    std::string label;
    std::string err;
  };
  // Recognised labels set silently; others still succeed but warn with the character set actually
  // used: Windows-1252 for an unknown label, iso-8859-2 for latin2, which is known but not among
  // the form's four.
  const std::vector<Case> cases = {
      {"IBM850", ""},
      {"CP1252", ""},
      {"utf-8", ""},
      {"Klingonisch",
       "Hinweis: Den Zeichensatz \u201EKlingonisch\u201C kennt die Bridge nicht; GDT-Dateien werden in Windows-1252 "
       "gelesen und geschrieben.\n"},
      {"latin2",
       "Hinweis: \u201Elatin2\u201C ist keiner der vier Zeichensätze des Formulars; GDT-Dateien werden in iso-8859-2 "
       "gelesen und geschrieben.\n"},
  };
  for (const auto& c : cases) {
    const ProcessResult set = config({"set", "pvs_gdtEncoding", c.label});
    EXPECT_EQ(set.exit_code, 0) << c.label;
    EXPECT_EQ(set.err, c.err) << c.label;
    // The label is stored as typed, not as the resolved character set's name.
    EXPECT_EQ(stored("pvs_gdtEncoding"), c.label) << "stored all the same";
  }
}

}  // namespace
}  // namespace vx::test
