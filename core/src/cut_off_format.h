// The formats of a rewrite in place, each written once: the mark at the end
// of a marked file, the note that leads from the file to it, and the entry
// that holds the note in the state folder where the file system keeps
// none; and whom a marked file is trusted from. Pure formats: they read a
// File they are given and decide nothing about the file system.
//
//   the mark    Mark, EncodeFooter(), ReadMark(), MarkedFor(), TailEnd()
//   the note    Note, EncodeNote(), DecodeNote(), IsMarkedName()
//   the entry   NoteEntryName(), EntryOf(), OfAnotherFile()
//   trust       WhyNotTrusted()
#ifndef VORKELAN_SRC_CUT_OFF_FORMAT_H_
#define VORKELAN_SRC_CUT_OFF_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "vorkelan/env.h"

namespace vorkelan {

// ---------------------------------------------------------------- mark
//
// The marked file is the new contents, then a table of the CRC-32C of
// each granule of the old contents (four little-endian bytes each; the last
// granule may be short), then a footer of ten little-endian 64-bit words:
// a magic number, the file's device, inode and birth time (0 where the
// system tells none), its old and new sizes, the new contents' checksum,
// the CRC-32C of the old bytes from the new size to the end of that
// granule (where the new contents end inside an old granule), the table's
// checksum, and a checksum of the footer's first nine words. A torn one has
// no valid footer. The footer of earlier versions lacks the birth time
// (nine words, "VOREPND2"); it is still read.
//
// A copy over the file writes whole granules at their own offsets, so a
// kill or a power cut leaves each granule new or old; the table tells
// which old bytes a cut-off copy leaves, and nothing else passes for them.

constexpr std::uint64_t kMarkMagic = 0x33444e5045524f56ULL;      // "VOREPND3"
constexpr std::uint64_t kEarlierMarkMagic = 0x32444e5045524f56ULL;  // "VOREPND2"
constexpr std::size_t kFooterWords = 10;
constexpr std::size_t kFooterSize = kFooterWords * 8;
constexpr std::size_t kEarlierFooterSize = 9 * 8;
constexpr std::uint64_t kGranule = 4096;
constexpr std::size_t kChunk = std::size_t{1} << 20;  // a whole number of granules
static_assert(kChunk % kGranule == 0, "chunks hold whole granules");

struct Mark {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t birth_ns = 0;  // 0: not known
  std::uint64_t old_size = 0;
  std::uint64_t new_size = 0;
  std::uint64_t checksum = 0;   // of the new contents
  std::uint64_t tail_crc = 0;   // of old bytes [new_size, its granule's end)
  std::uint64_t table_sum = 0;  // of the table's bytes
  std::size_t footer_size = kFooterSize;
};

inline std::uint64_t Granules(std::uint64_t size) { return (size + kGranule - 1) / kGranule; }

// Whether `mark` was written for the very file `info` describes. A copy of
// the file (cp -a, a move to another file system) takes its note along,
// never its device and inode; a file made later with the inode of one
// deleted is told from it by its birth time, where both are known.
bool MarkedFor(const Mark& mark, const FileInfo& info);

// The size of a marked file whose mark is `mark`.
std::uint64_t MarkedSize(const Mark& mark);

// Where the new contents end inside an old granule: the old bytes after
// them in it, [new_size, TailEnd()); else TailEnd() == new_size.
std::uint64_t TailEnd(const Mark& mark);

void PutCrc(char* out, std::uint32_t value);
std::uint32_t GetCrc(const char* p);

// The footer of `mark`, as it ends a marked file.
std::string EncodeFooter(const Mark& mark);

// Reads `size` bytes of `file` from `offset` into `buf`; false on any
// failure or a short read.
bool ReadAt(File& file, std::uint64_t offset, char* buf, std::size_t size);

// Reads the mark at the end of `file`, `size` bytes long. False where there
// is none that is whole.
bool ReadMark(File& file, std::uint64_t size, Mark* mark);

// ---------------------------------------------------------------- note
//
// The note on the file being rewritten says where its marked file is: a
// magic number, the device and inode of the folder that holds it, its
// path's length in bytes, the path, and a checksum of all that, in
// little-endian 64-bit words. The path is only a way to find the folder:
// it is walked without following a link, and what it reaches counts only
// as the folder of that identity; the name in it must be a marked file's.
// What the marked file is then trusted for is its own checks' to say.
// Where the file system keeps no notes, it is a file in the state folder
// named by the file's device and inode.

constexpr std::uint64_t kNoteMagic = 0x32544f4e524f56ULL;  // "VORNOT2"
constexpr std::size_t kMaxNote = 1 << 16;

struct Note {
  std::filesystem::path folder;  // where the marked file was put, as then named
  std::uint64_t folder_device = 0;
  std::uint64_t folder_inode = 0;
  std::filesystem::path entry;   // the marked file's name in it
};

// Whether `entry` is a name that MarkedNamePrefix() and a random suffix
// make, of whatever file: never a path, a dot name or another's file.
bool IsMarkedName(const std::filesystem::path& entry);
// The name of the file a marked name (IsMarkedName()) is for; empty for
// one too long to be in it.
std::filesystem::path FileOfMarkedName(const std::filesystem::path& entry);

std::string EncodeNote(const Note& note);
// False where `bytes` are no whole note, or name no marked file by an
// absolute, plain path.
bool DecodeNote(const std::string& bytes, Note* note);

// The note of a file torn for good: a rewrite cut off, the file changed
// since, and the whole new contents written out into `written_to`. Its
// magic number, the path's length in bytes, the path and a checksum. The
// path is only told to the user; nothing is ever opened by it.
constexpr std::uint64_t kTornMagic = 0x314e524f54524f56ULL;  // "VORTORN1"
std::string EncodeTornNote(const std::filesystem::path& written_to);
bool DecodeTornNote(const std::string& bytes, std::filesystem::path* written_to);

// The name of the entry in the state folder that holds the note of the
// file `info` describes.
std::filesystem::path NoteEntryName(const FileInfo& info);

// An entry in the state folder is the note, then the file's birth time
// (0 where unknown) and a magic number: a file deleted leaves its entry,
// and a later one given its inode is told from it by that time.
constexpr std::uint64_t kBornMagic = 0x314e524f42524f56ULL;  // "VORBORN1"

std::string EntryOf(const std::string& note, const FileInfo& info);

// Whether the entry `bytes` (made into the note) is of another file than
// the one `info` describes, born at another time.
bool OfAnotherFile(std::string* bytes, const FileInfo& info);

// Whether a marked file `facts` describes could have been written by
// anyone who could not already write the file it is for: it must have this
// one name, and no one but its owner may read or write it. That it is a
// regular file, and its owner the converting user or the file's own, is
// checked as it is opened (Folder::OpenLeftover()).
// Null where it could not; else why, in a few Czech words.
const char* WhyNotTrusted(const FileInfo& facts);

}  // namespace vorkelan

#endif  // VORKELAN_SRC_CUT_OFF_FORMAT_H_
