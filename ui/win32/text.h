// The Win32 API's UTF-16 and the program's own UTF-8.
#ifndef VORKELAN_UI_WIN32_TEXT_H_
#define VORKELAN_UI_WIN32_TEXT_H_

#include <string>
#include <string_view>

namespace vorkelan {
namespace win32 {

// UTF-16 from UTF-8 and back; invalid sequences become U+FFFD.
std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// The same UTF-16 text seen as char16_t, as the shared code takes it.
std::u16string_view AsU16(std::wstring_view text);
std::wstring_view AsWide(std::u16string_view text);

}  // namespace win32
}  // namespace vorkelan

#endif  // VORKELAN_UI_WIN32_TEXT_H_
