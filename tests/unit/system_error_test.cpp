// System error texts are the C library's "C" locale texts, whatever locale the window set up
// from the desktop.
#include "host/commands/system_error.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace vx::host {
namespace {

// Restores the process locale and LOCPATH when the test ends.
class GermanLocale {
 public:
  // Compiles de_DE.UTF-8 into `dir` (machines often carry only C.UTF-8) and switches to it, as
  // gtk_init does from LANG on a German desktop. False when that is not possible here.
  bool enter(const std::filesystem::path& dir) {
    test::ProcessResult made =
        test::run_process({"localedef", "-i", "de_DE", "-f", "UTF-8", (dir / "de_DE.UTF-8").string()});
    if (made.exit_code != 0) return false;
    setenv("LOCPATH", dir.c_str(), 1);
    return setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  ~GermanLocale() {
    setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
  }
};

TEST(SystemErrorText, IsTheCLocaleTextUnderAGermanDesktopLocale) {
  test::TempDir dir;
  GermanLocale german;
  if (!german.enter(dir.path())) GTEST_SKIP() << "the locale de_DE.UTF-8 cannot be made here (localedef, locales)";
  if (std::string(std::strerror(EACCES)) == "Permission denied")
    GTEST_SKIP() << "the C library has no German messages here (package libc-l10n)";

  EXPECT_EQ(system_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(system_error_message(std::system_error(ENOSPC, std::generic_category(), "/run/x")),
            "/run/x: No space left on device (os error 28)");
  EXPECT_EQ(system_error_message(std::system_error(EACCES, std::system_category())), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace vx::host
