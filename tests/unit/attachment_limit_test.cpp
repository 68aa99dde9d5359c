/*
 * Checks how the attachment size limit is read from its setting and how the refusal text for an
 * oversized file is worded.
 */
#include "core/sync/attachment_limit.h"

#include <gtest/gtest.h>

namespace vx::core {
namespace {

TEST(AttachmentLimit, TheSettingIsAWholeNumberOfMegabytesElseTheDefault) {
  struct Case {
    const char* setting;
    std::uint64_t mb;
  };
  // Only plain decimal digits from 1 to 1048576 count; unset, empty, zero, a sign, spaces, a unit,
  // a fraction, text or an overflowing value fall back to 512.
  const Case cases[] = {
      {nullptr, 512},   {"", 512},    {"1024", 1024}, {"1", 1},     {"1048576", 1048576},
      {"1048577", 512}, {"0", 512},   {"-5", 512},    {"+5", 512},  {" 5", 512},
      {"5 ", 512},      {"5MB", 512}, {"1.5", 512},   {"abc", 512}, {"99999999999999999999999", 512},
  };
  for (const Case& c : cases) EXPECT_EQ(maxAttachmentMbFrom(c.setting), c.mb) << (c.setting ? c.setting : "(unset)");
}

TEST(AttachmentLimit, TheRefusalNamesSizeLimitAndRemedy) {
  // The size is rounded up: one byte over 512 MiB is reported as 513 MB.
  EXPECT_EQ(attachmentTooLargeText((std::uint64_t{512} << 20) + 1, 512),
            "Die Datei ist mit 513 MB zu groß (höchstens 512 MB erlaubt) und wird nicht übertragen. Bitte eine "
            "kleinere Datei anhängen oder die Grenze mit VELANTRIX_MAX_ATTACHMENT_MB anheben.");
  EXPECT_NE(attachmentTooLargeText(std::uint64_t{3} << 20, 2).find("mit 3 MB zu groß (höchstens 2 MB erlaubt)"),
            std::string::npos);
}

}  // namespace
}  // namespace vx::core
