// The window's own texts, the same in every toolkit. UTF-8.
#ifndef VORKELAN_UI_COMMON_TEXTS_H_
#define VORKELAN_UI_COMMON_TEXTS_H_

namespace vorkelan {
namespace ui {

inline constexpr char kFormTitle[] = "Vorkelan";
inline constexpr char kButton1Text[] = "Vybrat soubor...";
inline constexpr char kButton2Text[] = "Provést konverzi";
inline constexpr char kDialogTitle[] = "Vybrat zdrojový soubor...";
// The dialog's two filter entries, the first one selected at first.
inline constexpr char kCsvFilterName[] = "CSV soubor";
inline constexpr char kCsvFilterPattern[] = "*.csv";
inline constexpr char kAllFilterName[] = "všechny soubory";
inline constexpr char kAllFilterPattern[] = "*.*";
inline constexpr char kCancelText[] = "Zrušit";
inline constexpr char kProgressText[] = "Probíhá konverze…";

// Places and sizes at 96 dots per inch; other densities scale them.
inline constexpr int kFormWidth = 255;
inline constexpr int kFormHeight = 75;
inline constexpr int kButton1Left = 10;
inline constexpr int kButton2Left = 135;
inline constexpr int kButtonTop = 10;
inline constexpr int kButtonWidth = 111;
inline constexpr int kButtonHeight = 25;
inline constexpr int kLabelLeft = 20;
inline constexpr int kLabelTop = 50;
inline constexpr int kLabelHeight = 13;
inline constexpr int kFontHeight = -11;  // pixels, "MS Sans Serif"

// How long a conversion runs before its progress is shown, in milliseconds.
inline constexpr int kProgressDelayMs = 500;

}  // namespace ui
}  // namespace vorkelan

#endif  // VORKELAN_UI_COMMON_TEXTS_H_
