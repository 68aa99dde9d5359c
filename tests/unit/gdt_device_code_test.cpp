/*
 * Checks two device-code rules as tables: resolveExportDeviceCode picks a code from section,
 * session or patient input, and normalizeGdtDeviceCode maps any code for a receiver class. Each
 * row is run against both receiver kinds, so it carries one expected result per kind. A code that
 * falls back yields "m" for tomedo-type receivers and "BRIEF" for the others.
 */
#include "core/gdt/device_code.h"

#include <gtest/gtest.h>

namespace vx::core::gdt {
namespace {

// Maps an absent owned string to an absent view instead of an empty one; the view is valid only
// while the argument lives.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

TEST(ResolveExportDeviceCode, DecisionTable) {
  struct Case {
    std::optional<std::string> section;
    std::optional<std::string> session;
    std::optional<std::string> patient;
    std::optional<bool> exportSession;
    std::string tomedo;
    std::string medatixx;
  };
  const std::optional<std::string> none;
  // Rows give section, session, patient, export flag, then the two expected codes. They show that
  // a non-blank section wins outright, a blank or absent one passes to the session, and a patient
  // code counts only when the flag is true or absent.
  const std::vector<Case> cases = {
      {" sono ", "ROE", "BES", true, "SONO", "SONO"},
      {" sono ", none, none, false, "SONO", "SONO"},
      {"BEF", "ROE", "BES", false, "BEF", "BEF"},
      {"BRIEF", "SONO", "BES", true, "m", "BRIEF"},  // a generic section code does not fall through
      {none, "ROE", "BES", true, "ROE", "ROE"},
      {"", "ROE", "BES", true, "ROE", "ROE"},
      {none, "PVS", "BES", true, "m", "BRIEF"},
      {none, "   ", "bes", true, "bes", "bes"},
      {none, none, "BES", true, "BES", "BES"},
      {none, none, " BES ", std::nullopt, "BES", "BES"},  // absent counts as an export session
      {none, none, "BES", false, "m", "BRIEF"},
      {none, none, "VELANT", true, "m", "BRIEF"},
      {none, none, "tomedo", true, "m", "BRIEF"},
      {none, none, none, true, "m", "BRIEF"},
      {none, none, none, false, "m", "BRIEF"},
  };
  for (const auto& c : cases) {
    // Both pairs deduce to pair<string, string>, so the structured binding gets one type; the
    // tomedo-type receiver takes the first expected column.
    for (const auto& [receiver, expected] : {std::pair{std::string("TOMEDO"), c.tomedo}, {"MEDATIXX", c.medatixx}}) {
      ResolveExportDeviceCodeOptions options{c.section, c.session, c.patient, receiver, c.exportSession};
      EXPECT_EQ(resolveExportDeviceCode(options), expected)
          << c.section.value_or("-") << "/" << c.session.value_or("-") << "/" << c.patient.value_or("-") << " → "
          << receiver;
    }
  }
}

TEST(NormalizeGdtDeviceCode, ReceiverClassesAndCodes) {
  struct Receiver {
    std::optional<std::string> id;
    bool tomedoType;
  };
  // An absent or empty id also counts as tomedo type, while a leading blank or a suffix, as in "
  // PVS" or "PVS2", does not.
  const std::vector<Receiver> receivers = {
      {std::nullopt, true}, {"", true},         {"TOMEDO", true}, {"tomedo-praxis", true},
      {"PVS", true},        {"pvs", true},      {"TURBOMED", false}, {"PVS2", false},
      {" PVS", false},      {"MEDATIXX", false},
  };
  struct Code {
    std::optional<std::string> code;
    std::string tomedo;
    std::string other;
  };
  const std::vector<Code> codes = {
      {"sono", "SONO", "SONO"}, {"Roe", "ROE", "ROE"},     {"bef", "bef", "bef"},   {" DIAG ", "DIAG", "DIAG"},
      {"Brief", "m", "BRIEF"},  {"velant", "m", "BRIEF"},  {"   ", "m", "BRIEF"},   {std::nullopt, "m", "BRIEF"},
      {"Pvs", "m", "BRIEF"},    {"m", "m", "m"},           {"\xC5\xBFono", "SONO", "SONO"},
  };
  for (const auto& r : receivers) {
    EXPECT_EQ(isTomedoTypeReceiver(view(r.id)), r.tomedoType) << r.id.value_or("<absent>");
    for (const auto& c : codes) {
      std::string result = normalizeGdtDeviceCode(view(c.code), view(r.id));
      EXPECT_EQ(result, r.tomedoType ? c.tomedo : c.other) << c.code.value_or("<absent>") << " for "
                                                           << r.id.value_or("<absent>");
      EXPECT_FALSE(result.empty());
      // Normalising its own result again changes nothing for the same receiver.
      EXPECT_EQ(normalizeGdtDeviceCode(result, view(r.id)), result);
    }
  }
}

}  // namespace
}  // namespace vx::core::gdt
