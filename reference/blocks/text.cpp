// Name texts of the block files: UTF-8 or GB18030, told apart by what the bytes hold.
#include <iconv.h>

#include <cerrno>

#include "common/format.h"
#include "common/utf8.h"
#include "reference/blocks/blocks.h"

namespace blocks {
namespace {

bool isASCII(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// containsCJK: a unified ideograph, CJK punctuation or a full-width form.
bool containsCJK(std::string_view s) {
  while (!s.empty()) {
    const common::DecodedRune d = common::DecodeRune(s);
    const char32_t r = d.rune;
    if ((r >= 0x4E00 && r <= 0x9FFF) || (r >= 0x3000 && r <= 0x303F) || (r >= 0xFF00 && r <= 0xFFEF)) return true;
    s.remove_prefix(static_cast<size_t>(d.width));
  }
  return false;
}

}  // namespace

common::Result<std::string> decodeGB18030(std::string_view bytes) {
  iconv_t cd = iconv_open("UTF-8", "GB18030");
  if (cd == reinterpret_cast<iconv_t>(-1)) return common::Fail("GB18030 decoder unavailable");
  std::string out;
  // UTF-8 never takes more than twice the bytes of a GB18030 sequence, plus slack for a 4-byte one.
  out.resize(bytes.size() * 2 + 4);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  const size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
  const int err = errno;
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) {
    const size_t at = bytes.size() - inLeft;
    if (err == EINVAL) return common::Fail(common::Sprintf("incomplete GB18030 sequence at byte %d", at));
    if (err == EILSEQ) return common::Fail(common::Sprintf("invalid GB18030 sequence at byte %d", at));
    return common::Fail(common::Sprintf("GB18030 decoding failed at byte %d", at));
  }
  out.resize(out.size() - dstLeft);
  return out;
}

common::Result<std::string> decodeText(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  if (common::ValidUTF8(bytes) && (isASCII(bytes) || containsCJK(bytes))) return std::string(bytes);
  // Valid UTF-8 without any CJK character is taken for GB18030 on purpose: such names are
  // GB18030 bytes that happen to form UTF-8 (accented Latin letters pair up as GBK characters).
  auto decoded = decodeGB18030(bytes);
  if (!decoded) return common::Fail(common::Errorf("text is neither meaningful UTF-8 nor GB18030: %q", bytes));
  return decoded;
}

}  // namespace blocks
