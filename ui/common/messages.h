// What the window tells the user, and in which kind of box: one choice for
// every toolkit.
#ifndef VORKELAN_UI_COMMON_MESSAGES_H_
#define VORKELAN_UI_COMMON_MESSAGES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/conversion.h"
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

// The words beside the progress of a conversion: what it is doing, and
// beneath it, or empty, why it can't be cancelled now or what closing the
// window waits for. UTF-8.
struct ProgressWords {
  std::string text;
  std::string note;
};

// For a conversion in `phase`; `stopping`: asked to stop, which it heeds
// while converting; `closing`: the window closes once it has ended.
ProgressWords WordsFor(Phase phase, bool stopping, bool closing);

// The box for the outcome of a conversion, headed by the library's
// headline; beneath it, for a failure or a cancelled conversion, the Czech
// reason, and "Soubor zůstal beze změny." where that is true of a failure
// (SaysUnchanged()). A cancelled conversion was asked for: no error.
Message OutcomeMessage(const ConvertResult& result);

// After the look at a file just chosen (CompleteCutOffConversion()):
// the box for a cut-off rewrite in place of it that was completed, or
// that waits and could not be, or whose new contents are kept because the
// file has changed since; nothing where there was none, whatever else the
// look met, which converting the file tells of.
std::optional<Message> CutOffMessage(const ConvertResult& result);

// For a refused file (result.status.refused()): a warning with the reason,
// what converting it anyway does (Status::ForcingDoes()), and the question
// whether to ("Převést přesto?").
Message RefusedQuestion(const ConvertResult& result);

// For a file refused for lines in both layouts (ErrorKind::kMixedLayouts):
// a warning with the reason, asking whether to convert only the lines in
// the old layout, the others kept as they are.
Message OnlyOldQuestion(const ConvertResult& result);

// A file given at start or dropped that is not an existing file (`name` as
// given).
Message NoSuchFileMessage(std::string_view name);

// The same for a folder: "Není to obyčejný soubor.".
Message NotAFileMessage(std::string_view name);

// More than one file given at start, or dropped at once.
Message OneFileOnlyMessage();

// Whether the arguments the window program was started with (without its
// name) ask for its usage rather than a file: "--help" or "-h" first.
bool AsksForUsage(const std::vector<std::string>& arguments);

// The window program's usage, UTF-8, each line ended by "\n".
std::string WindowUsage();

}  // namespace ui
}  // namespace vorkelan

#endif  // VORKELAN_UI_COMMON_MESSAGES_H_
