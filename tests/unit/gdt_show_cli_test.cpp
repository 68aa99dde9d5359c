/*
 * Runs the bridge's gdt show command as its own process on an IBM850 fixture and compares the JSON
 * it prints. It then checks that an --encoding label changes how the same bytes decode, that a
 * missing file exits 1 with the OS message on stderr, and that leaving out the path exits 2.
 */
#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace vx::test {
namespace {

TEST(GdtCli, ShowReadsTheFileInTheGivenCharacterSet) {
  const std::string fixture = std::string(VX_FIXTURES_DIR) + "/gdt/patient_6301_ibm850.gdt";
  ProcessResult r = run_bridge({"gdt", "show", fixture});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"patient":{"id":"4711","lastName":"Müller","firstName":"René","dateOfBirth":"29051947","gender":"F",)"
            R"("recordType":"6301","deviceCode":"SONO","version":"02.10","senderId":"MEDATIXX"},)"
            R"("filePaths":["/data/befund.pdf","C:\\Befunde\\bild 1.jpg"]})"
            "\n");

  // Read as Windows-1252 the same bytes give other letters: the label reaches the reader.
  ProcessResult latin = run_bridge({"gdt", "show", fixture, "--encoding", "CP1252"});
  EXPECT_EQ(latin.exit_code, 0) << latin.err;
  // Checked as a substring only; \xC2\x81 is the UTF-8 form of the single code point U+0081.
  EXPECT_NE(latin.out.find("\"lastName\":\"M\xC2\x81ller\""), std::string::npos) << latin.out;

  ProcessResult missing = run_bridge({"gdt", "show", "/nonexistent/x.gdt"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "No such file or directory (os error 2)\n");
  EXPECT_EQ(run_bridge({"gdt", "show"}).exit_code, 2);
}

}  // namespace
}  // namespace vx::test
