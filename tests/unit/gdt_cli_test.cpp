/*
 * Runs the bridge's "gdt record" command on JSON argument files and checks its exact stdout,
 * stderr and exit code. A valid file prints the record on stdout. A rejected file prints nothing
 * there, writes one message line to stderr and exits with 1.
 */
#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace vx::test {
namespace {

TEST(GdtCli, RecordPrintsTheExactRecordText) {
  TempDir dir;
  write_file(dir / "args.json",
             R"({"patient":{"id":1234,"lastName":"Muster","firstName":"Erika","dateOfBirth":"1965-03-12"},)"
             R"("senderId":"VELANT","receiverId":"TOMEDO","encoding":"ISO-8859-15","deviceCode":"SONO",)"
             R"("treatment":{"date":"05.03.2024","includeDate":true,"findings":["Abdomen sonographisch unauffällig."],)"
             R"("billingCodes":["33042"],"diagnoses":["R10.4"]}})");
  ProcessResult r = run_bridge({"gdt", "record", (dir / "args.json").string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Every line ends in CR LF. The finding is printed as UTF-8 although the arguments name
  // ISO-8859-15, so stdout carries text rather than the encoded bytes. The input dates become
  // eight digits, day first.
  EXPECT_EQ(r.out,
            "01380006310\r\n0128100239\r\n0158315TOMEDO\r\n0158316VELANT\r\n014921802.10\r\n01092063\r\n"
            "01330001234\r\n0153101Muster\r\n0143102Erika\r\n017310312031965\r\n017620005032024\r\n"
            "0138402SONO\r\n0436228Abdomen sonographisch unauff\xC3\xA4llig.\r\n014622033042\r\n0146221R10.4\r\n");
}

TEST(GdtCli, RecordErrorsGoToStderr) {
  TempDir dir;
  // A 991-character last name is rejected, and the message repeats the full value.
  const std::string longName(991, 'x');
  write_file(dir / "long.json", R"({"patient":{"lastName":")" + longName + R"("}})");
  write_file(dir / "nopatient.json", R"({"treatment":{}})");
  write_file(dir / "broken.json", "{");
  struct Case {
    std::string file;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"long.json", "GDT line value is too long: 3101=" + longName + "\n"},
      {"nopatient.json", "GDT record needs a patient\n"},
      {"broken.json", "Die Datei " + (dir / "broken.json").string() + " enthält kein JSON-Objekt.\n"},
      {"missing.json",
       "Die Datei " + (dir / "missing.json").string() + " kann nicht gelesen werden: No such file or directory (os error 2)\n"},
  };
  for (const auto& c : cases) {
    ProcessResult r = run_bridge({"gdt", "record", (dir / c.file).string()});
    EXPECT_EQ(r.exit_code, 1) << c.file;
    EXPECT_EQ(r.out, "") << c.file;
    EXPECT_EQ(r.err, c.err);
  }
  // A missing file argument or an unknown subcommand exits with 2, distinct from the 1 for a
  // rejected record.
  EXPECT_EQ(run_bridge({"gdt", "record"}).exit_code, 2);
  EXPECT_EQ(run_bridge({"gdt", "frobnicate"}).exit_code, 2);
}

}  // namespace
}  // namespace vx::test
