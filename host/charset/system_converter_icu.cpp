/*
 * Converts between a WHATWG encoding and UTF-8 with ICU. Each call opens two converters by name,
 * the encoding's own and UTF-8, and streams the input through icu_convert, which keeps taking
 * output room from a ByteWriter until ICU stops reporting a full buffer. Decoding installs a
 * callback that writes U+FFFD for every bad sequence. A null name or a failed open yields none,
 * and the unique_ptrs close both converters on every return.
 */
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <memory>

#include "host/charset/byte_writer.h"
#include "host/charset/system_converter.h"

namespace vx::host {

namespace {

// Every undecodable sequence becomes exactly U+FFFD (ICU's default substitution may pick U+001A
// for some single-byte converters).
void to_unicode_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                            UConverterCallbackReason reason, UErrorCode* status) {
  // Reasons after UCNV_IRREGULAR are ICU's reset, close and clone notices rather than bad input,
  // so they leave the status untouched.
  if (reason > UCNV_IRREGULAR) return;
  *status = U_ZERO_ERROR;
  const UChar replacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter open_converter(const char* name) {
  if (name == nullptr) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  Converter c(ucnv_open(name, &status));
  if (U_FAILURE(status)) return nullptr;
  return c;
}

// Streams `input` from one converter to the other through ICU's pivot buffer; no length limits.
std::string icu_convert(UConverter* target, UConverter* source, std::string_view input) {
  ByteWriter out(input.size() + input.size() / 2 + 64);
  const char* src = input.data();
  const char* src_end = src + input.size();
  UChar pivot[4096];
  UChar* pivot_source = pivot;
  UChar* pivot_target = pivot;
  // Only the first call resets the converters; later calls carry on with the pivot's pending
  // UTF-16 and the converters' state, which a reset would throw away.
  bool reset = true;
  for (;;) {
    char* begin = out.room(input.size() / 2 + 4096);
    char* t = begin;
    // ByteWriter::room guarantees at least the requested room.
    char* t_end = begin + input.size() / 2 + 4096;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_convertEx(target, source, &t, t_end, &src, src_end, pivot, &pivot_source, &pivot_target, pivot + 4096, reset,
                   /*flush=*/true, &status);
    reset = false;
    out.commit(t);
    // An overflow means the output room filled first, so the loop takes fresh room and resumes
    // where src and the pivot pointers stopped; any other status ends the loop.
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    break;
  }
  return std::move(out).finish();
}

}  // namespace

std::optional<std::string> system_decode(WhatwgEncoding encoding, std::string_view bytes) {
  Converter source = open_converter(whatwg_icu_converter_name(encoding));
  Converter utf8 = open_converter("UTF-8");
  if (!source || !utf8) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setToUCallBack(source.get(), to_unicode_replacement, nullptr, nullptr, nullptr, &status);
  return icu_convert(utf8.get(), source.get(), bytes);
}

std::optional<std::string> system_encode(WhatwgEncoding encoding, std::string_view utf8_text) {
  Converter target = open_converter(whatwg_icu_converter_name(encoding));
  Converter utf8 = open_converter("UTF-8");
  if (!target || !utf8) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // ICU's escape callback with UCNV_ESCAPE_XML_DEC writes each character the encoding cannot hold
  // as "&#N;" in decimal.
  ucnv_setFromUCallBack(target.get(), UCNV_FROM_U_CALLBACK_ESCAPE, UCNV_ESCAPE_XML_DEC, nullptr, nullptr, &status);
  return icu_convert(target.get(), utf8.get(), utf8_text);
}

}  // namespace vx::host
