// What the window tells the user, and in which kind of box: one choice for
// every toolkit.
#ifndef VORKELAN_UI_COMMON_MESSAGES_H_
#define VORKELAN_UI_COMMON_MESSAGES_H_

#include <string>
#include <string_view>

#include "vorkelan/convert.h"

namespace vorkelan {
namespace ui {

enum class MessageKind { kWarning, kError, kInformation };

// The title of a box of `kind`: "Varování", "Chyba" or "Informace". UTF-8.
std::string_view Title(MessageKind kind);

// One box: its kind, its headline, and beneath it `detail` unless empty.
// UTF-8.
struct Message {
  MessageKind kind = MessageKind::kInformation;
  std::string text;
  std::string detail;
};

// "Provést konverzi" with no file chosen.
Message NoFileMessage();

// The box for the outcome of a conversion, headed by the library's
// headline; beneath it, for a failure or a cancelled conversion, the Czech
// reason, and for a failure that left the file as it was, "Soubor zůstal
// beze změny."; for a success, the library's warning, if any. A cancelled
// conversion was asked for: no error.
Message OutcomeMessage(const ConvertResult& result);

// For a refused file (result.status.refused()): a warning with the reason,
// asking beneath it whether to convert it anyway ("Převést přesto?").
Message RefusedQuestion(const ConvertResult& result);

// A file given at start that is not an existing file (`name` as given).
Message NoSuchFileMessage(std::string_view name);

// More than one file given at start, or dropped at once.
Message OneFileOnlyMessage();

}  // namespace ui
}  // namespace vorkelan

#endif  // VORKELAN_UI_COMMON_MESSAGES_H_
