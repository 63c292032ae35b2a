/*
 * Encodes and decodes the records of a rewrite in place: the footer that ends a marked file, the
 * sealed notes that point at one, and the state-folder entries that wrap a note with a birth time.
 * Footers and notes are runs of 64-bit words closed by a Checksum of the bytes before it, so a
 * torn or foreign record fails to decode and is never misread. ReadMark accepts the current
 * ten-word footer or the earlier nine-word one, and only where the whole file size matches
 * MarkedSize. Marked names are recognised by the tag taken from TempNamePrefix, and
 * FileOfMarkedName strips that tag again.
 */
#include "cut_off_format.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "checksum.h"
#include "file_io.h"
#include "platform_policy.h"

namespace vorkelan {

using std::filesystem::path;

namespace {

// The native string's raw bytes, whatever its character width: each unit gives sizeof native[0]
// bytes, and Unsealed divides the length by that width again.
std::string PathBytes(const path& name) {
  const auto& native = name.native();
  return std::string(reinterpret_cast<const char*>(native.data()),
                     native.size() * sizeof native[0]);
}

}  // namespace

bool MarkedFor(const Mark& mark, const FileInfo& info) {
  // A birth time of 0 on either side means unknown, so only two known, differing times tell the
  // files apart.
  const bool same_birth = mark.birth_ns == 0 || info.birth_ns == 0 || mark.birth_ns == info.birth_ns;
  return mark.device == info.device && mark.inode == info.inode && same_birth;
}

std::uint64_t MarkedSize(const Mark& mark) {
  // Example: old_size 10000 is 3 granules, a 12-byte table; with new_size 5000 and a current
  // footer that gives 5000 + 12 + 80 = 5092.
  return mark.new_size + 4 * Granules(mark.old_size) + mark.footer_size;
}

std::uint64_t TailEnd(const Mark& mark) {
  // Example: old_size 10000, new_size 5000 ends inside granule [4096, 8192), so the tail runs to
  // 8192; with old_size 6000 it stops at 6000. A file that grew, or one cut on a granule boundary,
  // has no tail.
  if (mark.new_size >= mark.old_size || mark.new_size % kGranule == 0) return mark.new_size;
  return std::min(mark.old_size, (mark.new_size / kGranule + 1) * kGranule);
}

void PutCrc(char* out, std::uint32_t value) {
  // Lowest byte first; GetCrc rebuilds the value by reading from the highest byte down.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint32_t GetCrc(const char* p) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(p[i]);
  return value;
}

std::string EncodeFooter(const Mark& mark) {
  std::string bytes;
  // Nine words in the order ReadMark maps onto words[0..8]; the tenth, the checksum, covers all of
  // them.
  for (std::uint64_t word : {kMarkMagic, mark.device, mark.inode,
                             static_cast<std::uint64_t>(mark.birth_ns), mark.old_size,
                             mark.new_size, mark.checksum, mark.tail_crc, mark.table_sum}) {
    PutWord(&bytes, word);
  }
  Checksum check;
  check.Add(bytes.data(), bytes.size());
  PutWord(&bytes, check.Value());
  return bytes;
}

bool ReadAt(File& file, std::uint64_t offset, char* buf, std::size_t size) {
  std::size_t got = 0;
  return file.Seek(offset).ok() &&
         ReadFully(file, buf, size, &got, path()).ok() && got == size;
}

bool ReadMark(File& file, std::uint64_t size, Mark* mark) {
  // The earlier footer is the smallest thing accepted, and `have` is capped at kFooterSize, so a
  // short file is still tried against the nine-word layout.
  if (size < kEarlierFooterSize) return false;
  char footer[kFooterSize];
  const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(size, kFooterSize));
  if (!ReadAt(file, size - have, footer, have)) return false;
  // The footer of this version, else of the one before, which had no
  // birth time: its words are those of this one but that.
  std::uint64_t words[kFooterWords] = {};
  // Checks the last words_in words read for the magic and the trailing checksum; in the nine-word
  // layout it skips index 3, so birth_ns stays 0 (unknown).
  const auto whole = [&](std::size_t words_in, std::uint64_t magic) {
    const char* at = footer + have - 8 * words_in;
    if (have < 8 * words_in || GetWord(at) != magic) return false;
    Checksum check;
    check.Add(at, 8 * words_in - 8);
    if (check.Value() != GetWord(at + 8 * words_in - 8)) return false;
    for (std::size_t i = 0, w = 0; i < kFooterWords; ++i) {
      if (words_in < kFooterWords && i == 3) continue;  // no birth time
      words[i] = GetWord(at + 8 * w++);
    }
    return true;
  };
  if (whole(kFooterWords, kMarkMagic)) {
    mark->footer_size = kFooterSize;
  } else if (whole(kFooterWords - 1, kEarlierMarkMagic)) {
    mark->footer_size = kEarlierFooterSize;
  } else {
    return false;
  }
  mark->device = words[1];
  mark->inode = words[2];
  mark->birth_ns = static_cast<std::int64_t>(words[3]);
  mark->old_size = words[4];
  mark->new_size = words[5];
  mark->checksum = words[6];
  mark->tail_crc = words[7];
  mark->table_sum = words[8];
  // Sizes no file could have would overflow the sums below.
  if (mark->old_size > (std::uint64_t{1} << 56) || mark->new_size > (std::uint64_t{1} << 56)) {
    return false;
  }
  // A well-formed footer still fails in a file whose length disagrees with it, such as one
  // appended to or cut short after marking.
  return MarkedSize(*mark) == size;
}

namespace {

// ".vorkelan-marked-", what follows a file's name in its marked file's.
const path::string_type& MarkedTag() {
  // Allocated and never freed, so the tag stays valid during static destruction.
  static const path::string_type* const tag =
      new path::string_type(TempNamePrefix(path(), "marked-").native().substr(1));
  return *tag;
}

}  // namespace

bool IsMarkedName(const path& entry) {
  // Asked of every entry of a folder: the cheap looks first.
  const path::string_type& tag = MarkedTag();
  const path::string_type& name = entry.native();
  // The length test comes first so the offsets below cannot underflow; the name must begin with
  // '.', and the tag must sit just before the last kTempSuffixLength characters.
  if (name.size() < 1 + tag.size() + kTempSuffixLength || name[0] != '.') return false;
  const std::size_t at = name.size() - kTempSuffixLength - tag.size();
  if (name.compare(at, tag.size(), tag) != 0) return false;
  for (std::size_t i = name.size() - kTempSuffixLength; i < name.size(); ++i) {
    const auto c = name[i];
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  // Any name with a separator fails, since a multi-part path differs from its own filename.
  return entry == entry.filename();
}

path FileOfMarkedName(const path& entry) {
  const path::string_type& name = entry.native();
  // Drops the leading '.' and the trailing tag and suffix, so it is only meaningful for a name
  // IsMarkedName accepted.
  return name.substr(1, name.size() - 1 - MarkedTag().size() - kTempSuffixLength);
}

namespace {

// A note's bytes: its magic number, `words`, a path's length in bytes, the
// path, and a checksum of all that, in little-endian 64-bit words.
std::string Sealed(std::uint64_t magic, std::initializer_list<std::uint64_t> words,
                   const path& name) {
  const std::string named = PathBytes(name);
  std::string bytes;
  PutWord(&bytes, magic);
  for (const std::uint64_t word : words) PutWord(&bytes, word);
  PutWord(&bytes, named.size());
  bytes += named;
  Checksum check;
  check.Add(bytes.data(), bytes.size());
  PutWord(&bytes, check.Value());
  return bytes;
}

// Reads what Sealed() wrote with `magic` and `count` words into `words`
// and `name`; false where the bytes are anything else.
bool Unsealed(const std::string& bytes, std::uint64_t magic, std::size_t count,
              std::uint64_t* words, path* name) {
  // Fixed words are the magic, `count` words, the length and the checksum. Example: with count 2
  // that is 40 bytes, so a 60-byte note carries a 20-byte path.
  const std::size_t fixed = (count + 3) * 8;
  if (bytes.size() < fixed) return false;
  const std::uint64_t length = GetWord(bytes.data() + 8 * (count + 1));
  const std::size_t unit = sizeof(path::value_type);
  // The length must fill exactly the rest and be whole path units, or the memcpy below would
  // misplace or split a unit.
  if (GetWord(bytes.data()) != magic || length != bytes.size() - fixed || length % unit != 0) {
    return false;
  }
  Checksum check;
  check.Add(bytes.data(), bytes.size() - 8);
  if (check.Value() != GetWord(bytes.data() + bytes.size() - 8)) return false;
  for (std::size_t i = 0; i < count; ++i) words[i] = GetWord(bytes.data() + 8 * (i + 1));
  path::string_type named(static_cast<std::size_t>(length / unit), path::value_type());
  std::memcpy(named.data(), bytes.data() + 8 * (count + 2), static_cast<std::size_t>(length));
  *name = path(named);
  return true;
}

}  // namespace

std::string EncodeNote(const Note& note) {
  // Folder and entry travel as one path; DecodeNote splits it at its last component.
  return Sealed(kNoteMagic, {note.folder_device, note.folder_inode}, note.folder / note.entry);
}

bool DecodeNote(const std::string& bytes, Note* note) {
  std::uint64_t words[2];
  path whole;
  if (!Unsealed(bytes, kNoteMagic, 2, words, &whole)) return false;
  note->folder_device = words[0];
  note->folder_inode = words[1];
  note->folder = whole.parent_path();
  note->entry = whole.filename();
  // Rejects relative folders, folders that lexically_normal would rewrite (dots, doubled
  // separators), and entries that are not marked names.
  return whole.is_absolute() && note->folder.lexically_normal() == note->folder &&
         IsMarkedName(note->entry);
}

std::string EncodeTornNote(const path& written_to) { return Sealed(kTornMagic, {}, written_to); }

bool DecodeTornNote(const std::string& bytes, path* written_to) {
  return Unsealed(bytes, kTornMagic, 0, nullptr, written_to);
}

path NoteEntryName(const FileInfo& info) {
  // Example: device 2049, inode 17 gives "note-2049-17"; a later file reusing the inode gets the
  // same name, which the birth time from EntryOf tells apart.
  return path("note-" + std::to_string(info.device) + "-" + std::to_string(info.inode));
}

std::string EntryOf(const std::string& note, const FileInfo& info) {
  std::string bytes = note;
  // Appended after the note so that OfAnotherFile can peel the last 16 bytes off again.
  PutWord(&bytes, static_cast<std::uint64_t>(info.birth_ns));
  PutWord(&bytes, kBornMagic);
  return bytes;
}

bool OfAnotherFile(std::string* bytes, const FileInfo& info) {
  // An entry without the trailing magic is left whole and counts as this file's; otherwise the two
  // words are cut off first, leaving only the note.
  if (bytes->size() < 16 || GetWord(bytes->data() + bytes->size() - 8) != kBornMagic) return false;
  const auto born = static_cast<std::int64_t>(GetWord(bytes->data() + bytes->size() - 16));
  bytes->resize(bytes->size() - 16);
  return born != 0 && info.birth_ns != 0 && born != info.birth_ns;
}

const char* WhyNotTrusted(const FileInfo& facts) {
  if (facts.links != 1) return "soubor má víc než jedno jméno";
  // Any group or other permission bit fails, execute included.
  if ((facts.mode & 077) != 0) return "soubor smějí číst nebo zapisovat i jiní uživatelé";
  return nullptr;
}


}  // namespace vorkelan
