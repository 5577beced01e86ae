// The central directory as the download and the unpacking read it, and the
// extraction of archives that real tools made (tests/fixtures/make-zip-fixtures
// and make-tail-fixtures), checked byte for byte against what went in, with
// the outcome that extractZip returns. The two large tests write about 7 GiB
// between them and take under a minute.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "narrow_path.h"
#include "stop_token.h"
#include "test_environment.h"
#include "zip_directory.h"
#include "zip_extract.h"

namespace fs = std::filesystem;

namespace {

// Runs the ZIP code on fixture archives and on directories built in memory, and compares the
// outcome it returns with what is left on disk. Small helpers come first: paths to fixtures, an
// outcome turned into comparable and printable values, and a folder read into a map from relative
// path to bytes. The extraction tests follow one pattern of destination folder, extraction, then
// comparison of outcome and tree. The directory tests read the same archive from its tail and from
// the file, and expect equal listings. The last tests share a growing archive between a thread
// that writes it and one that unpacks it.
const std::uint64_t bigEntryBytes = 4ull * 1024 * 1024 * 1024 + 512ull * 1024 * 1024;
// The ull suffix makes the products 64-bit; with plain int factors they would overflow. The
// result, 2,415,919,104, is past the signed 32-bit range but within the unsigned one, while the
// 4.5 GiB entry above is past both.
const std::uint64_t bigArchiveBytes = 2ull * 1024 * 1024 * 1024 + 256ull * 1024 * 1024;

// The name may itself hold a path, as in "oversize-src\\over-stored.bin", since it is just
// appended. It may also name a folder: fixture("tree") is the tree that the tool archives are
// compared with.
std::string fixture(const std::string& name) { return testSetting("MARLOWVANE_TEST_FIXTURES") + "\\zip\\" + name; }

std::string largeFixture(const std::string& name) {
  return testSetting("MARLOWVANE_TEST_FIXTURES") + "\\zip-large\\" + name;
}

std::string tailFixture(const std::string& name) {
  return testSetting("MARLOWVANE_TEST_FIXTURES") + "\\tail\\" + name;
}

// The archive and the folder named by narrow text, as the tests keep them.
ExtractOutcome extract(const std::string& archive, const std::string& folder, const ExtractProgress& progress = {},
                       StopToken stop = {}) {
  // The conversion happens here, once for both paths, so that the tests can build names by joining
  // narrow strings. An empty progress function and a default stop token stand for a run that
  // nobody watches or stops.
  return extractZip(pathFromNarrow(archive), pathFromNarrow(folder), progress, stop);
}

// The switch has no default label, so a compiler that warns of unhandled enumerators can point
// here when a kind is added.
const char* kindName(ExtractOutcome::Kind kind) {
  switch (kind) {
    case ExtractOutcome::Kind::Unpacked: return "unpacked";
    case ExtractOutcome::Kind::Stopped: return "stopped";
    case ExtractOutcome::Kind::NotOpened: return "not opened";
    case ExtractOutcome::Kind::NoRoom: return "no room";
    case ExtractOutcome::Kind::DirectoryDamaged: return "directory damaged";
    case ExtractOutcome::Kind::CountDisagrees: return "count disagrees";
  }
  // Reached for a value outside the listed kinds, so that a failure message can still be printed.
  return "?";
}

// A failed entry as the tests expect it: the method only for one in a method
// that is refused.
struct Failure {
  std::wstring name;
  EntryFailure failure;
  // The default lets an expectation leave the method out: {L"noise.bin", EntryFailure::damagedCrc}
  // compares as method 0, which is also what failuresOf puts there.
  std::uint16_t method = 0;
  // EXPECT_EQ on two vectors of Failure compares them element by element with this, so the order
  // of the failures counts as well as their content.
  bool operator==(const Failure& other) const {
    return name == other.name && failure == other.failure && method == other.method;
  }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Failure. Without it a failed comparison would print the raw bytes of the struct. The name is
// narrowed because the stream takes narrow text.
void PrintTo(const Failure& failure, std::ostream* out) {
  *out << narrowFromPath(failure.name) << ": failure " << static_cast<int>(failure.failure) << " method "
       << failure.method;
}

// Keeps the order of outcome.failed, and drops the system error, which the tests that care about
// it read from the outcome itself.
std::vector<Failure> failuresOf(const ExtractOutcome& outcome) {
  std::vector<Failure> failures;
  for (const FailedEntry& entry : outcome.failed) {
    const bool refusedMethod = entry.failure == EntryFailure::unsupportedMethod;
    // The cast keeps a plain int 0 from widening the conditional, since the braces refuse a
    // narrowing conversion into the 16-bit field.
    failures.push_back({entry.name, entry.failure, refusedMethod ? entry.method : std::uint16_t(0)});
  }
  return failures;
}

// What went wrong, for a failed expectation's message.
std::string describe(const ExtractOutcome& outcome) {
  // The first line is the kind, and every notice and failure adds a line of its own. An outcome
  // without either gives one word, such as "unpacked".
  std::string text = kindName(outcome.kind);
  for (const FolderNotice& notice : outcome.notices) text += "\nfolder: " + notice.reason;
  for (const Failure& failure : failuresOf(outcome)) text += "\n" + testing::PrintToString(failure);
  return text;
}

// Converts in two calls, the first with no buffer to learn the length. The byte count is passed
// rather than -1, so no terminator is counted in the result. Empty text gives length 0 and an
// empty string. With flags 0, malformed bytes become replacement characters instead of failing the
// call.
std::wstring fromUtf8(const std::string& text) {
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(length, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), length);
  return wide;
}

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A marker rather than an empty string, so that a file that is missing or locked does not
  // compare equal to an empty one.
  if (!in) return "<unreadable>";
  std::ostringstream bytes;
  // For an empty file this sets the fail bit of the string stream, as nothing was inserted; str()
  // still returns the empty string, which is the right answer.
  bytes << in.rdbuf();
  return bytes.str();
}

// Every folder and file under root, by relative path; files with their bytes.
std::map<std::wstring, std::string> treeOf(const fs::path& root) {
  std::map<std::wstring, std::string> tree;
  // Throws when root does not exist, which fails the calling test. An empty root gives an empty
  // map. Parent folders appear as entries of their own, even if the archive merely implied them.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    // The generic form uses forward slashes, so expected keys are written as L"slash/sub/file.txt"
    // although the paths given to the extraction use backslashes.
    std::wstring relative = fs::relative(entry.path(), root).generic_wstring();
    // Folders get a marker in place of bytes, so a file standing where a folder is expected shows
    // up as a difference.
    tree[relative] = entry.is_directory() ? "<folder>" : readBytes(entry.path());
  }
  return tree;
}

// Large files by their size and a digest, so that a failure stays readable.
std::map<std::wstring, std::string> summaryOf(std::map<std::wstring, std::string> tree) {
  for (auto& [name, bytes] : tree) {
    // Text of up to 100 bytes stays readable in a failure message; from 101 bytes on, size and
    // digest stand in for it.
    if (bytes.size() <= 100) continue;
    // std::hash promises equal results only within one run of the program, which is enough here
    // because both sides are summarized in the same test. The digest must not be stored in a
    // fixture.
    bytes = std::to_string(bytes.size()) + " bytes, digest " + std::to_string(std::hash<std::string>{}(bytes));
  }
  return tree;
}

// Reads in pieces of 1 MiB, so that a file of several GiB never has to fit in memory. A file that
// cannot be opened counts as 0 bytes, so it fails for any expected size above 0.
bool isAllZeros(const fs::path& path, std::uint64_t expectedSize) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chunk(1 << 20);
  std::uint64_t total = 0;
  while (in) {
    in.read(chunk.data(), chunk.size());
    // The last read usually comes up short and puts the stream in a failed state, yet gcount()
    // still tells how many bytes arrived. They are checked and counted before the loop tests the
    // stream again; testing straight after the read would lose them.
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      if (chunk[i] != 0) return false;
    }
    total += in.gcount();
  }
  return total == expectedSize;
}

// The suite runs twice (tests/CMakeLists.txt): with eight writers and with one.
class WriterCount : public testing::Environment {
  // GoogleTest calls this before the first test, so the number of writers is fixed for the whole
  // run. std::stoul throws when the setting is not a number, instead of letting the suite run with
  // an unintended count.
  void SetUp() override { useExtractionWriters(std::stoul(testSetting("MARLOWVANE_TEST_EXTRACT_WRITERS"))); }
};
// Registered while globals are initialized, so it needs no main of its own. GoogleTest takes
// ownership of the object and deletes it, so nothing here may.
testing::Environment* const writerCount = testing::AddGlobalTestEnvironment(new WriterCount);

using ZipExtract = testing::Test;

// The parameter is the middle of the archive's name: "7z" stands for tree-7z.zip. The three
// archives are compared with the same source tree.
class ToolArchive : public ZipExtract, public testing::WithParamInterface<const char*> {};

TEST_P(ToolArchive, ExtractsTheTreeThatWentIn) {
  // The added "game" level does not exist yet, so the extraction has to create its destination as
  // well as the files.
  std::string dest = freshFolder(std::string("tool-") + GetParam()) + "\\game";
  const ExtractOutcome outcome = extract(fixture(std::string("tree-") + GetParam() + ".zip"), dest);
  EXPECT_TRUE(outcome.whole()) << describe(outcome);
  EXPECT_EQ(treeOf(dest), treeOf(fixture("tree")));
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolArchive, testing::Values("infozip", "7z", "python"));

// An end record and nothing else.
TEST_F(ZipExtract, AnEmptyArchiveUnpacksNothing) {
  std::string dest = freshFolder("empty") + "\\game";
  const ExtractOutcome outcome = extract(fixture("empty.zip"), dest);
  EXPECT_TRUE(outcome.whole()) << describe(outcome);
  // The destination is made even though there is nothing to put in it.
  EXPECT_TRUE(fs::is_directory(dest));
  EXPECT_TRUE(fs::is_empty(dest));
}

TEST_F(ZipExtract, SomethingElseThanAnArchiveIsNotOpened) {
  // Three ways to have no archive: a file of another format, a path with no file behind it, and an
  // archive that was cut off. All three must give the same kind.
  for (const std::string& path : {fixture("not-a-zip.html"), fixture("missing.zip"), fixture("truncated.zip")}) {
    SCOPED_TRACE(path);
    std::string dest = freshFolder("not-a-zip") + "\\game";
    const ExtractOutcome outcome = extract(path, dest);
    EXPECT_EQ(outcome.kind, ExtractOutcome::Kind::NotOpened) << describe(outcome);
    EXPECT_TRUE(outcome.unpacked.files.empty());
    // Holds as long as the directory is read before the destination is created; with the order
    // reversed, a failed open would leave an empty folder behind.
    EXPECT_FALSE(fs::exists(dest));
  }
}

TEST_F(ZipExtract, SlashesAndBackslashesBothMakeFolders) {
  std::string dest = freshFolder("separators");
  const ExtractOutcome outcome = extract(fixture("separators.zip"), dest);
  EXPECT_TRUE(outcome.whole()) << describe(outcome);
  // The folders slash, slash/sub and their like must be there whether or not the archive lists
  // them. The two names ending in "-folder" hold no file, so they exist only if folder entries are
  // honoured for themselves, with either separator.
  std::map<std::wstring, std::string> expected = {
      {L"slash", "<folder>"}, {L"slash/sub", "<folder>"}, {L"slash/sub/file.txt", "slashes"},
      {L"back", "<folder>"},  {L"back/sub", "<folder>"},  {L"back/sub/file.txt", "backslashes"},
      {L"mixed", "<folder>"}, {L"mixed/sub", "<folder>"}, {L"mixed/sub/file.txt", "mixed"},
      {L"slash-folder", "<folder>"}, {L"back-folder", "<folder>"}, {L"zero.txt", ""}};
  EXPECT_EQ(treeOf(dest), expected);
}

TEST_F(ZipExtract, ExistingFolderAndFilesAreOverwritten) {
  std::string dest = freshFolder("existing");
  // If the old file were opened without being truncated, an entry shorter than 100000 bytes would
  // leave a tail of x behind it, and the comparison of the trees would show it.
  writeFileBytes(dest + "\\top.txt", std::string(100000, 'x'));
  const ExtractOutcome outcome = extract(fixture("tree-python.zip"), dest);
  EXPECT_TRUE(outcome.whole()) << describe(outcome);
  EXPECT_EQ(treeOf(dest), treeOf(fixture("tree")));
}

TEST_F(ZipExtract, NamesThatWouldLandElsewhereAreSkippedSilently) {
  std::string parent = freshFolder("hostile");
  std::string dest = parent + "\\game";
  const ExtractOutcome outcome = extract(fixture("hostile.zip"), dest);
  // Skipped names are neither failures nor notices: the outcome still counts as whole, so the tree
  // has to prove that they were left out.
  EXPECT_TRUE(outcome.whole()) << describe(outcome);
  // The contents repeat the stored name, so dir/kept.txt shows that a "." component is dropped
  // rather than refused. The others are near misses that must survive: dots that are not a
  // component of their own, and names that merely resemble the devices CON, COM1, LPT1 and NUL.
  std::map<std::wstring, std::string> expected = {
      {L"safe.txt", "kept: safe.txt\n"},
      {L"dir", "<folder>"},
      {L"dir/kept.txt", "kept: dir/./kept.txt\n"},
      {L"dir/.hidden", "kept: dir/.hidden\n"},
      {L"..dots-first.txt", "kept: ..dots-first.txt\n"},
      {L"dots..inside.txt", "kept: dots..inside.txt\n"},
      {L"CONSOLE.txt", "kept: CONSOLE.txt\n"},
      {L"COM10.txt", "kept: COM10.txt\n"},
      {L"LPT0.txt", "kept: LPT0.txt\n"},
      {L"nully.txt", "kept: nully.txt\n"}};
  EXPECT_EQ(treeOf(dest), expected);
  // The one extra item is the folder "game" itself, which makes 11 for the 10 expected paths.
  // Anything more in the parent would be an entry that climbed out.
  EXPECT_EQ(treeOf(parent).size(), expected.size() + 1);
  // These two paths are places where a name with parent components or with a drive could have
  // landed, outside the parent counted above.
  EXPECT_FALSE(fs::exists(testSetting("MARLOWVANE_TEST_SCRATCH") + "\\outside.txt"));
  EXPECT_FALSE(fs::exists("C:\\outside.txt"));
}

TEST_F(ZipExtract, NamesAreDecodedAsUtf8OrCodePage437) {
  std::string dest = freshFolder("names");
  const ExtractOutcome outcome = extract(fixture("names.zip"), dest);
  EXPECT_TRUE(outcome.whole()) << describe(outcome);
  std::map<std::wstring, std::string> expected = {
      {L"caf\u00e9", "<folder>"},
      {L"caf\u00e9/na\u00efve \u65e5\u672c.txt", "utf-8 name\n"},
      {L"caf\u00e9-437.txt", "code page 437 name\n"}};
  EXPECT_EQ(treeOf(dest), expected);
}

// Only a version 1 field made for the name in the header gives the name.
TEST_F(ZipExtract, TheUnicodePathFieldNamesTheFileWhenItFitsTheHeader) {
  std::string dest = freshFolder("unicode-path");
  const ExtractOutcome outcome = extract(fixture("unicode-path.zip"), dest);
  EXPECT_TRUE(outcome.whole()) << describe(outcome);
  // The field carries a checksum of the header's name. The first entry's field matches and wins;
  // the second was made for an earlier name and the third has another version, so both of these
  // keep the name in the header.
  std::map<std::wstring, std::string> expected = {{L"Gr\u00f6\u00dfe.txt", "real name\n"},
                                                  {L"renamed.txt", "renamed since\n"},
                                                  {L"v2.txt", "unknown version\n"}};
  EXPECT_EQ(treeOf(dest), expected);
}

TEST_F(ZipExtract, NamesOfMoreThan255BytesAreReadWhole) {
  std::string dest = freshFolder("long");
  const ExtractOutcome outcome = extract(fixture("long-name.zip"), dest);
  EXPECT_TRUE(outcome.whole()) << describe(outcome);
  std::wstring name = fromUtf8(readFileBytes(fixture("long-name.txt")));
  // Guards the fixture: with a name of 255 bytes or fewer the test would pass without reaching the
  // length it is about.
  ASSERT_GT(readFileBytes(fixture("long-name.txt")).size(), 255u);
  EXPECT_EQ(readBytes(fs::path(dest) / name), "long name\n");
  // The entry behind the long name proves that reading went on at the right offset and did not
  // resume in the middle of the name.
  EXPECT_EQ(readBytes(fs::path(dest) / "after.txt"), "after\n");
}

// A folder whose name no narrow code page but UTF-8 holds: the path is used
// as given, for the folder, every output and the free-space check.
TEST_F(ZipExtract, TheFolderIsThePathGiven) {
  const fs::path parent = pathFromNarrow(freshFolder("wide-folder"));
  const fs::path folder = parent / L"f\u00fcr \u65e5\u672c \u20ac";
  // Calls extractZip directly with the wide path, so that the destination is not taken through
  // narrow text on the way as in the other tests.
  const ExtractOutcome outcome = extractZip(pathFromNarrow(fixture("tree-infozip.zip")), folder);
  EXPECT_TRUE(outcome.whole()) << describe(outcome);
  EXPECT_EQ(treeOf(folder), treeOf(fixture("tree")));
}

// An expectation for one archive. failed must match completely and in order, whereas extracted
// names just the files worth checking; what a damaged entry left on disk is deliberately not
// listed.
struct DamageCase {
  const char* archive;
  std::vector<Failure> failed;
  std::map<std::wstring, std::string> extracted;
  std::vector<std::wstring> absent = {};  // nothing may be written for these
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.archive; }

class DamagedArchive : public ZipExtract, public testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedArchive, NamesEachEntryThatWasNotWrittenWhole) {
  std::string dest = freshFolder("damaged");
  const std::string archive = fixture(GetParam().archive);
  // Taken before the extraction and compared at the end, so that a run that wrote to its own
  // archive would be noticed.
  const std::string archiveBytes = readBytes(archive);
  const ExtractOutcome outcome = extract(archive, dest);
  EXPECT_EQ(outcome.kind, ExtractOutcome::Kind::Unpacked) << describe(outcome);
  // A run that went through the archive has the kind Unpacked even with failed entries; whole() is
  // what tells the two apart.
  EXPECT_FALSE(outcome.whole());
  EXPECT_EQ(failuresOf(outcome), GetParam().failed);
  EXPECT_TRUE(outcome.notices.empty()) << describe(outcome);
  std::map<std::wstring, std::string> tree = treeOf(dest);
  // operator[] gives an empty string for a file that is missing, which differs from all the
  // expected texts here, so absence fails too. This is also why the tree is a local, non-const
  // map.
  for (const auto& [name, bytes] : GetParam().extracted) EXPECT_EQ(tree[name], bytes) << fs::path(name).string();
  for (const std::wstring& name : GetParam().absent) {
    EXPECT_FALSE(fs::exists(fs::path(dest) / name)) << fs::path(name).string();
  }
  EXPECT_EQ(readBytes(archive), archiveBytes);
}

// Builds contents too large to spell out: repeated("fine 00\n", 25000) is 8 times 25000, or 200000
// bytes.
std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// Entries 00 to 24, each with a byte changed.
std::vector<Failure> manyDamaged() {
  std::vector<Failure> failed;
  for (int i = 0; i < 25; ++i) {
    // The padding gives names of equal length, from broken-00.txt to broken-24.txt, in the order
    // in which the failures have to be reported.
    failed.push_back({L"broken-" + std::wstring(i < 10 ? L"0" : L"") + std::to_wstring(i) + L".txt",
                      EntryFailure::damagedCrc});
  }
  return failed;
}

// The text that every entry of methods.zip holds.
std::string compressedText() {
  std::string text;
  // Two thousand numbered lines compress well yet differ from each other, so a lost or repeated
  // block would change the text.
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of a compressed entry\n";
  return text;
}

// The third number in a failure is the ZIP method id: 12 for bzip2, 9 for Deflate64, 14 for LZMA,
// 98 for PPMd, 93 for Zstandard. For bzip2.zip even the folder "dir" must be absent, so a refused
// entry makes no folders. The name with a zero in it is built with its length, 14, because a plain
// literal would end after "cut-"; that shortened name must not appear on disk either.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedArchive,
    testing::Values(
        DamageCase{"damaged-deflate.zip", {{L"damaged.txt", EntryFailure::damaged}},
                   {{L"first.txt", "first\n"}, {L"last.txt", "last\n"}}},
        DamageCase{"damaged-stored.zip", {{L"noise.bin", EntryFailure::damagedCrc}},
                   {{L"first.txt", "first\n"}, {L"last.txt", "last\n"}}},
        DamageCase{"many-damaged.zip", manyDamaged(), {{L"fine.txt", "fine\n"}}},
        DamageCase{"cut-short.zip", {{L"short.txt", EntryFailure::cutShort}}, {{L"fine.txt", "fine\n"}}},
        DamageCase{"bzip2.zip", {{L"dir/sub/file.txt", EntryFailure::unsupportedMethod, 12}}, {}, {L"dir"}},
        DamageCase{"methods.zip",
                   {{L"bzip2.txt", EntryFailure::unsupportedMethod, 12},
                    {L"deflate64.txt", EntryFailure::unsupportedMethod, 9},
                    {L"lzma.txt", EntryFailure::unsupportedMethod, 14},
                    {L"ppmd.txt", EntryFailure::unsupportedMethod, 98},
                    {L"zstd.txt", EntryFailure::unsupportedMethod, 93}},
                   {{L"plain.txt", compressedText()}},
                   {L"bzip2.txt", L"deflate64.txt", L"lzma.txt", L"ppmd.txt", L"zstd.txt"}},
        DamageCase{"encrypted.zip",
                   {{L"secret.txt", EntryFailure::encrypted}, {L"flagged.txt", EntryFailure::encrypted}},
                   {{L"plain.txt", "plain\n"}},
                   {L"secret.txt", L"flagged.txt"}},
        DamageCase{"bad-utf8.zip", {{L"bad-\ufffd(.txt", EntryFailure::notUtf8Name}}, {{L"ok.txt", "ok\n"}}},
        DamageCase{"unusable-names.zip",
                   {{L"", EntryFailure::emptyName}, {std::wstring(L"cut-\0-here.txt", 14), EntryFailure::zeroInName}},
                   {{L"ok.txt", "ok\n"}},
                   {L"cut-"}},
        DamageCase{"damaged-spread.zip",
                   {{L"a-big-damaged.bin", EntryFailure::damagedCrc},
                    {L"m-damaged.txt", EntryFailure::damagedCrc},
                    {L"z-damaged.bin", EntryFailure::damagedCrc}},
                   {{L"fine-00.txt", repeated("fine 00\n", 25000)}, {L"fine-19.txt", repeated("fine 19\n", 25000)}}}));

TEST_F(ZipExtract, AFileThatCannotBeOpenedIsAFailedEntry) {
  std::string dest = freshFolder("blocked");
  // A folder already holds the name of the file, and Windows refuses to open a folder for writing
  // as a file with ERROR_ACCESS_DENIED.
  fs::create_directories(dest + "\\last.txt");
  const ExtractOutcome outcome = extract(fixture("intact.zip"), dest);
  EXPECT_EQ(failuresOf(outcome), (std::vector<Failure>{{L"last.txt", EntryFailure::notWritten}}));
  // Fatal, as the next line indexes the list.
  ASSERT_EQ(outcome.failed.size(), 1u);
  EXPECT_EQ(outcome.failed[0].systemError, unsigned(ERROR_ACCESS_DENIED));
  EXPECT_EQ(readBytes(dest + "\\first.txt"), "first\n");
  std::string damaged = readBytes(dest + "\\damaged.txt");
  // rfind with start position 0 can match only at the beginning, so this is a test for a prefix.
  EXPECT_EQ(damaged.rfind("line 0 of the damaged entry\n", 0), 0u);
  EXPECT_EQ(damaged.substr(damaged.size() - 31), "line 3999 of the damaged entry\n");
}

// fixtures/zip/full-disk/first.txt links to /dev/full.
TEST_F(ZipExtract, AFileThatCannotBeWrittenWholeIsAFailedEntry) {
  // Extracts into the fixture folder itself, because the prepared link has to be in place. Opening
  // /dev/full succeeds and writing to it reports a full disk, so the failure arises after the open
  // and is told apart from notWritten.
  std::string dest = fixture("full-disk");
  const ExtractOutcome outcome = extract(fixture("intact.zip"), dest);
  EXPECT_EQ(failuresOf(outcome), (std::vector<Failure>{{L"first.txt", EntryFailure::noSpace}}));
  EXPECT_EQ(readBytes(dest + "\\last.txt"), "last\n");
}

TEST_F(ZipExtract, AFolderThatCannotBeCreatedIsANoticeAndItsEntryFails) {
  std::string dest = freshFolder("no-folder");
  // The entry needs slash/sub, but "slash" is a file, so neither that folder nor the one below it
  // can be made.
  writeFileBytes(dest + "\\slash", "a file where a folder should be");
  const ExtractOutcome outcome = extract(fixture("separators.zip"), dest);
  // One notice covers the blocked path, though two levels of folders are missing. Fatal, as the
  // notice is indexed below.
  ASSERT_EQ(outcome.notices.size(), 1u) << describe(outcome);
  EXPECT_FALSE(outcome.notices[0].isDestination);
  EXPECT_NE(outcome.notices[0].reason.find("slash"), std::string::npos) << outcome.notices[0].reason;
  EXPECT_EQ(failuresOf(outcome), (std::vector<Failure>{{L"slash/sub/file.txt", EntryFailure::notWritten}}));
  EXPECT_EQ(outcome.failed[0].systemError, unsigned(ERROR_PATH_NOT_FOUND));
  // An entry under another folder is still written, so the blocked folder costs the run just what
  // lies beneath it.
  EXPECT_EQ(readBytes(dest + "\\back\\sub\\file.txt"), "backslashes");
}

TEST_F(ZipExtract, ADestinationThatIsAFileIsANoticeAndEveryEntryFails) {
  std::string dest = freshFolder("dest-is-file") + "\\game";
  writeFileBytes(dest, "a file where the folder should be");
  const ExtractOutcome outcome = extract(fixture("intact.zip"), dest);
  // The first notice is about the destination and the other three are not, one for each of the
  // three entries that could not be placed below it.
  ASSERT_EQ(outcome.notices.size(), 4u) << describe(outcome);
  EXPECT_TRUE(outcome.notices[0].isDestination);
  for (int i = 1; i <= 3; ++i) EXPECT_FALSE(outcome.notices[i].isDestination);
  EXPECT_EQ(failuresOf(outcome), (std::vector<Failure>{{L"first.txt", EntryFailure::notWritten},
                                                       {L"damaged.txt", EntryFailure::notWritten},
                                                       {L"last.txt", EntryFailure::notWritten}}));
  for (const FailedEntry& entry : outcome.failed) EXPECT_EQ(entry.systemError, unsigned(ERROR_PATH_NOT_FOUND));
  // The obstacle is left as it was; it is neither replaced by a folder nor truncated.
  EXPECT_EQ(readBytes(dest), "a file where the folder should be");
}

// Stored names that Windows resolves to one file (a duplicate, another case,
// trailing dots or spaces, doubled separators and ".") keep the name written
// first and the bytes written last, however many writers there are.
TEST_F(ZipExtract, EntriesNamingTheSameFileAreWrittenInArchiveOrder) {
  std::string dest = freshFolder("shared-names");
  const ExtractOutcome outcome = extract(fixture("shared-names.zip"), dest);
  EXPECT_TRUE(outcome.whole()) << describe(outcome);
  // Compared as summaries, so that a mismatch in a large file prints a size and a digest. Names of
  // files and folders still have to match exactly.
  EXPECT_EQ(summaryOf(treeOf(dest)), summaryOf(treeOf(fixture("shared-names-expected"))));
}

// As when each entry's folder was made just before its file: the file
// written first blocks the folder that a later entry needs.
TEST_F(ZipExtract, AFileWhereALaterEntryNeedsAFolderFailsThatEntry) {
  std::string dest = freshFolder("file-then-folder");
  const ExtractOutcome outcome = extract(fixture("file-then-folder.zip"), dest);
  ASSERT_EQ(outcome.notices.size(), 1u) << describe(outcome);
  EXPECT_FALSE(outcome.notices[0].isDestination);
  EXPECT_EQ(failuresOf(outcome), (std::vector<Failure>{{L"clash/inside.txt", EntryFailure::notWritten}}));
  EXPECT_EQ(outcome.failed[0].systemError, unsigned(ERROR_PATH_NOT_FOUND));
  // The file keeps its bytes and the entry after the failed one is written, so the clash neither
  // undoes earlier work nor ends the run.
  std::map<std::wstring, std::string> expected = {{L"clash", "a file\n"}, {L"after.txt", "after\n"}};
  EXPECT_EQ(treeOf(dest), expected);
}

// Each entry declares 1000 bytes and decodes to many more: it is written no
// further than it declares, and fails.
TEST_F(ZipExtract, AnEntryLongerThanItDeclaresStopsAtItsSizeAndFails) {
  std::string dest = freshFolder("oversize");
  const ExtractOutcome outcome = extract(fixture("oversize.zip"), dest);
  EXPECT_EQ(failuresOf(outcome), (std::vector<Failure>{{L"over-deflated.txt", EntryFailure::longerThanDeclared},
                                                       {L"over-stored.bin", EntryFailure::longerThanDeclared}}));
  EXPECT_EQ(readBytes(dest + "\\before.txt"), "before\n");
  EXPECT_EQ(readBytes(dest + "\\after.txt"), "after\n");
  for (const char* name : {"over-deflated.txt", "over-stored.bin"}) {
    SCOPED_TRACE(name);
    const std::string written = readBytes(dest + "\\" + name);
    const std::string whole = readBytes(fixture(std::string("oversize-src\\") + name));
    // Checks the fixture: the source must really be longer than the 1000 bytes declared, or
    // nothing would have to be held back.
    ASSERT_GT(whole.size(), 1000u);
    // An upper bound rather than an exact size, as the writer may give up before the limit.
    // Whatever was written must still be the true beginning of the content, which the next line
    // checks.
    EXPECT_LE(written.size(), 1000u);
    EXPECT_EQ(whole.substr(0, written.size()), written);
  }
}

TEST_F(ZipExtract, DeclaredSizesThatAddUpPastTheLargestNumberDoNotFit) {
  std::string dest = freshFolder("declared-overflow") + "\\game";
  const ExtractOutcome outcome = extract(fixture("declared-overflow.zip"), dest);
  EXPECT_EQ(outcome.kind, ExtractOutcome::Kind::NoRoom) << describe(outcome);
  // The sum stays at the largest 64-bit number instead of wrapping. A wrapped sum could be small
  // enough to look as if it fitted.
  EXPECT_EQ(outcome.bytesNeeded, ~std::uint64_t(0));
  EXPECT_FALSE(fs::exists(dest));
}

// The volume is a 16 MiB tmpfs that tests/small_volumes.sh mounts, empty
// before each test.
std::string smallVolume() { return testSetting("MARLOWVANE_TEST_SMALL_VOLUME"); }

TEST_F(ZipExtract, EntriesThatTogetherExceedTheFreeSpaceAreNotExtracted) {
  // Two levels of the destination are missing, so the free space has to be found without the
  // folder existing, and without creating it just to ask.
  std::string dest = smallVolume() + "\\not yet\\game";
  const ExtractOutcome outcome = extract(fixture("too-big-for-volume.zip"), dest);
  EXPECT_EQ(outcome.kind, ExtractOutcome::Kind::NoRoom) << describe(outcome);
  // 24 MiB are needed and 16 MiB are free. Both numbers are exact, which works because the volume
  // is empty at this point.
  EXPECT_EQ(outcome.bytesNeeded, 24u << 20);
  EXPECT_EQ(outcome.bytesFree, 16u << 20);
  // Not even the folder "not yet" may remain, so the check comes before any folder is made.
  EXPECT_TRUE(fs::is_empty(smallVolume()));
}

TEST_F(ZipExtract, EntriesThatFitTheFreeSpaceAreExtracted) {
  std::string dest = smallVolume() + "\\game";
  const ExtractOutcome outcome = extract(fixture("fits-volume.zip"), dest);
  EXPECT_TRUE(outcome.whole()) << describe(outcome);
  // Each file is 3 MiB, so the two take 6 MiB of the 16. Size and content are checked in one go.
  for (const char* name : {"zeros-0.bin", "zeros-1.bin"}) EXPECT_TRUE(isAllZeros(dest + "\\" + name, 3 << 20));
  // The volume must be empty again, since the test for too little space relies on the exact number
  // of free bytes.
  fs::remove_all(dest);
}

// A folder on the prefix's C: drive, emptied first.
fs::path freshFolderOnC(const std::string& name) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const fs::path folder = fs::path(temp) / name;
  // Leftovers of an interrupted run go first; for the alias tests an old file could otherwise
  // change which short name is free.
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// The short name that the system gives a file of this name.
std::string shortAliasOf(const fs::path& folder, const std::string& name) {
  fs::create_directories(folder);
  // The system assigns a short name when the file is created, and the query needs an existing
  // file, so a probe is written first. It goes into a folder of its own, away from the files under
  // test.
  writeFileBytes((folder / name).string(), "probe");
  wchar_t shortPath[MAX_PATH] = {};
  GetShortPathNameW((folder / name).c_str(), shortPath, MAX_PATH);
  // The query returns a full path; the archive needs just the last component.
  return fs::path(shortPath).filename().string();
}

// aliasFirst tells which of the two names the archive stores first, and with that whether two
// files or one are expected.
struct AliasCase {
  const char* archive;
  bool aliasFirst;
};

void PrintTo(const AliasCase& c, std::ostream* out) { *out << c.archive; }

class ShortAlias : public ZipExtract, public testing::WithParamInterface<AliasCase> {};

// The archive holds longfilename1.txt and the short name the system makes for
// it, the smaller entry first: written in archive order, the first of them
// makes the file that the second one opens only if it is the long name.
TEST_P(ShortAlias, EntriesThatMayAliasAreWrittenInArchiveOrder) {
  const fs::path root = freshFolderOnC("marlowvane-aliases");
  const std::string longName = "longfilename1.txt";
  const std::string alias = shortAliasOf(root / "probe", longName);
  const std::string placeholder = "LONG~XXX.TXT";
  // The names are exchanged inside finished archive bytes. A short name of another length would
  // make the stored name lengths and the offsets after them wrong, so the test stops here instead.
  ASSERT_EQ(alias.size(), placeholder.size()) << alias;
  std::string archive = readBytes(fixture(GetParam().archive));
  // Replaces every occurrence, as a ZIP file stores a name in the local header and again in the
  // directory. The search goes on from the same position; the alias now there no longer matches,
  // so it moves on to the next one.
  for (size_t at = archive.find(placeholder); at != std::string::npos; at = archive.find(placeholder, at)) {
    archive.replace(at, alias.size(), alias);
  }
  writeFileBytes((root / "aliases.zip").string(), archive);

  // What archive order gives: each entry written in turn by the file API.
  const std::string small = "small\n", big = repeated("big\n", 50000);
  // The small text belongs to whichever name comes first, matching the layout of the two archives.
  const std::vector<std::pair<std::string, std::string>> inOrder =
      GetParam().aliasFirst ? std::vector<std::pair<std::string, std::string>>{{alias, small}, {longName, big}}
                            : std::vector<std::pair<std::string, std::string>>{{longName, small}, {alias, big}};
  fs::create_directories(root / "archive-order");
  for (const auto& [name, bytes] : inOrder) writeFileBytes((root / "archive-order" / name).string(), bytes);
  const std::map<std::wstring, std::string> expected = treeOf(root / "archive-order");
  // Checks the premise on this system. Alias first: the long name then gets a different short
  // name, so two files result. Long name first: the alias opens that same file, so one results. If
  // this did not hold, the comparison below would prove nothing.
  ASSERT_EQ(expected.size(), GetParam().aliasFirst ? 2u : 1u) << "the alias does not open the long name";

  const ExtractOutcome outcome = extractZip(root / "aliases.zip", root / "game");
  EXPECT_TRUE(outcome.whole()) << describe(outcome);
  EXPECT_EQ(summaryOf(treeOf(root / "game")), summaryOf(expected));
  fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Aliases, ShortAlias,
                         testing::Values(AliasCase{"alias-first.zip", true}, AliasCase{"alias-second.zip", false}));

// One call of the progress function. The thread id is recorded inside the call, because afterwards
// there is no way to tell where it ran.
struct ProgressCall {
  std::uint64_t entries, done;
  DWORD thread;
};

class ExtractionProgress : public ZipExtract, public testing::WithParamInterface<const char*> {};

// Whether the files go to several writers or (file-then-folder) one after
// another, the calling thread hears of every entry, never going back, and
// not once per entry.
TEST_P(ExtractionProgress, IsReportedOnTheCallingThreadUpToTheEntryCount) {
  const std::string archive = GetParam();
  // The expected count comes from a file beside the archive, so it does not depend on the
  // directory reader under test.
  const std::uint64_t entries = std::stoull(readFileBytes(fixture(archive + ".entries")));
  std::vector<ProgressCall> calls;
  const auto start = std::chrono::steady_clock::now();
  // The callback appends to the vector without a lock, which is sound only while it is called on
  // this thread; the test checks exactly that through the recorded ids.
  extract(fixture(archive + ".zip"), freshFolder("progress-" + archive),
          [&calls](std::uint64_t total, std::uint64_t done) { calls.push_back({total, done, GetCurrentThreadId()}); });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Fatal, as back() on an empty vector is undefined.
  ASSERT_FALSE(calls.empty());
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].entries, entries);
    EXPECT_EQ(calls[i].thread, GetCurrentThreadId());
    if (i > 0) {
      // Equal values are allowed: a timed report may come when no further entry has been finished.
      EXPECT_GE(calls[i].done, calls[i - 1].done);
    }
  }
  EXPECT_EQ(calls.back().done, entries);
  // A report at the start, one at most every quarter second, one at the end.
  EXPECT_LE(calls.size(), 2 + std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 250);
}

INSTANTIATE_TEST_SUITE_P(Archives, ExtractionProgress,
                         testing::Values("tree-infozip", "shared-names", "many-damaged", "file-then-folder"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // GoogleTest accepts only letters, digits and underscores in the name
                           // of a parameterized test, so "tree-infozip" becomes "tree_infozip".
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// What the tree on disk holds, in the form of an extraction's record.
UnpackedFiles unpackedOnDisk(const fs::path& root) {
  UnpackedFiles onDisk;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      onDisk.folders.push_back(relative);
    } else {
      onDisk.files.push_back(relative);
      onDisk.bytes += entry.file_size();
    }
  }
  return onDisk;
}

// The walk of the disk and the extraction list names in different orders, so both sides are sorted
// before comparing. Works on a copy, which leaves the record's own order for tests that examine
// it.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

class UnpackedRecord : public ZipExtract, public testing::WithParamInterface<const char*> {};

// Entries that name one file (shared-names) are listed once, under the name
// written first; failed entries (damaged-deflate, file-then-folder) as far as
// they left a file.
TEST_P(UnpackedRecord, ListsWhatTheExtractionLeftInTheFolder) {
  const std::string dest = freshFolder("unpacked");
  const UnpackedFiles unpacked = extract(fixture(std::string(GetParam()) + ".zip"), dest).unpacked;
  const UnpackedFiles onDisk = unpackedOnDisk(dest);
  EXPECT_EQ(sorted(unpacked.files), sorted(onDisk.files));
  EXPECT_EQ(sorted(unpacked.folders), sorted(onDisk.folders));
  EXPECT_EQ(unpacked.bytes, onDisk.bytes);
  // Every folder must come after its parent in the record, so that going through the list
  // backwards meets contents before containers.
  for (size_t i = 0; i < unpacked.folders.size(); ++i) {
    const std::string parent = fs::path(unpacked.folders[i]).parent_path().string();
    // A folder directly under the destination has no parent in the list.
    if (parent.empty()) continue;
    const auto at = std::find(unpacked.folders.begin(), unpacked.folders.end(), parent);
    // A parent that is not listed gives the end position, which equals the size of the list and is
    // never below i, so a missing parent fails as well as a late one.
    EXPECT_LT(at - unpacked.folders.begin(), std::ptrdiff_t(i)) << unpacked.folders[i];
  }
}

// Chosen to cover complete archives, names that share a file, and entries that fail with and
// without leaving something on disk.
INSTANTIATE_TEST_SUITE_P(Archives, UnpackedRecord,
                         testing::Values("tree-python", "tree-7z", "separators", "shared-names", "damaged-deflate",
                                         "file-then-folder"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Once the entry of over 4 GiB has 64 MiB on disk, a stop ends the run
// between two buffers, with a record of the partial file.
TEST_F(ZipExtract, AStopEndsTheExtraction) {
  const std::string dest = freshFolder("stopped");
  StopSource stop;
  // The path is captured by value, as the expression is a temporary. The stop source is captured
  // by reference and outlives the thread, which is joined below.
  std::thread stopper([&stop, big = dest + "\\zeros.bin"] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::error_code error;
    // On error file_size returns the largest number, which is not below 64 MiB, so the error has
    // to be tested separately; otherwise a file not yet created would end the wait at once. The
    // call comes first because it sets the error that the right side reads.
    while (fs::file_size(big, error) < (64u << 20) || error) {
      // After two minutes the stop is requested anyway, so a file that never grows leads to failed
      // expectations and not to a test that hangs.
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop.requestStop();
  });
  const ExtractOutcome outcome = extract(largeFixture("zip64-entry.zip"), dest, {}, stop.token());
  stopper.join();
  EXPECT_EQ(outcome.kind, ExtractOutcome::Kind::Stopped) << describe(outcome);
  // The entry that was interrupted is not a failure; its partial file is accounted for in the
  // unpacked record instead.
  EXPECT_TRUE(outcome.failed.empty()) << describe(outcome);
  const std::uint64_t written = fs::file_size(dest + "\\zeros.bin");
  // The upper bound below shows that the stop took effect inside the entry; a stop honoured only
  // between entries would leave the full 4.5 GiB.
  EXPECT_GE(written, 64u << 20);
  EXPECT_LT(written, bigEntryBytes);
  const UnpackedFiles onDisk = unpackedOnDisk(dest);
  EXPECT_EQ(sorted(outcome.unpacked.files), sorted(onDisk.files));
  EXPECT_EQ(outcome.unpacked.bytes, onDisk.bytes);
  EXPECT_NE(std::find(outcome.unpacked.files.begin(), outcome.unpacked.files.end(), "zeros.bin"),
            outcome.unpacked.files.end());
  fs::remove_all(dest);
}

// Returns everything from offset to the end of the file. The offset is 64 bits wide, as the tails
// of the large archives begin past 2 GiB.
std::string bytesFrom(const std::string& path, std::uint64_t offset) {
  std::ifstream in(fs::path(path), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads the tail as the download asks for it: first zipTailBytes (or the
// whole archive), then from where the reading says.
struct TailRead {
  ZipDirectoryReading reading;
  // How many reads it took: 1 or 2 when the reading settled, 3 when it still asked for more after
  // the second.
  int reads = 0;
};

TailRead readTailOf(const std::string& path) {
  const std::uint64_t size = fs::file_size(fs::path(path));
  TailRead read;
  // An archive smaller than the tail is read from 0; without the comparison the unsigned
  // subtraction would wrap to a huge offset.
  std::uint64_t from = size > zipTailBytes ? size - zipTailBytes : 0;
  // Leaving by break keeps the number of the read that settled it. If the second read also asks
  // for more, the increment leaves 3, which matches no expected count, so a reader that never
  // settles fails the test instead of looping.
  for (read.reads = 1; read.reads <= 2; ++read.reads) {
    read.reading = readZipDirectory(bytesFrom(path, from), size);
    if (read.reading.result != ZipDirectoryReading::Result::NeedsMore) break;
    from = read.reading.neededFrom;
  }
  return read;
}

// Names and extra fields may hold spaces, line breaks or arbitrary bytes, which would break the
// listing's one line per entry. The loop variable is unsigned, since a negative char would index
// in front of the digits: the byte 0xe9 gives "e9".
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) text += std::string{digits[c >> 4], digits[c & 15]};
  return text;
}

// A line for each entry, as tests/fixtures/make-tail-fixtures writes them
// (with the extra field, which Python's zipfile does not tell, when asked).
std::string listingOf(const ZipDirectory& directory, bool withExtra) {
  std::ostringstream listing;
  for (const ZipEntry& entry : directory.entries) {
    listing << entry.localHeaderOffset << " " << entry.packedSize << " " << entry.unpackedSize << " " << entry.crc
            << " " << entry.method << " " << entry.flags << " " << hex(entry.name);
    if (withExtra) listing << " " << hex(entry.extra);
    listing << "\n";
  }
  // These totals are left out without the extra fields, because the listings kept as fixtures do
  // not hold them.
  if (withExtra) {
    listing << "declared " << directory.declaredEntries << (directory.zip64 ? " zip64" : "") << " end "
            << directory.archiveEnd << "\n";
  }
  return listing.str();
}

// The output names of the file entries, for names of ASCII.
std::vector<std::string> fileNames(const ZipDirectory& directory) {
  std::vector<std::string> names;
  for (const ZipEntry& entry : directory.entries) {
    // A name that ends in either separator is a folder and writes no file. Emptiness is tested
    // first, as back() on an empty string is undefined.
    if (entry.name.empty() || entry.name.back() == '/' || entry.name.back() == '\\') continue;
    std::string name = entry.name;
    // The extraction reports paths with backslashes, so a stored "a/b.txt" has to become
    // "a\\b.txt" before the lists are compared.
    std::replace(name.begin(), name.end(), '/', '\\');
    names.push_back(name);
  }
  return names;
}

// What one archive should give at each stage: the verdict on its directory, the reads of the tail
// it takes to reach it, and the kind of extraction that follows.
struct DirectoryCase {
  const char* archive;  // in fixtures/tail, without ".zip"
  ZipDirectoryReading::Result result;
  int tailReads;
  ExtractOutcome::Kind extraction;
  size_t failedEntries = 0;  // entries whose names Windows refuses for a file
};

void PrintTo(const DirectoryCase& c, std::ostream* out) { *out << c.archive; }

class DirectoryReading : public ZipExtract, public testing::WithParamInterface<DirectoryCase> {};

// What the download reads from the tail is what the unpacking reads from the
// file and what Python's zipfile reads (or wrote, where its reader is fooled
// on purpose); the extraction writes those entries or says why not.
TEST_P(DirectoryReading, IsTheSameFromTheTailAndTheFileAndTheExtractionFollowsIt) {
  const DirectoryCase& c = GetParam();
  const std::string archive = tailFixture(std::string(c.archive) + ".zip");
  // This overload reads from the file on disk; readTailOf uses the one that takes bytes and the
  // archive's size. The two must agree even on archives that are refused.
  const ZipDirectoryReading fromFile = readZipDirectory(pathFromNarrow(archive));
  const TailRead fromTail = readTailOf(archive);
  EXPECT_EQ(fromFile.result, c.result);
  EXPECT_EQ(fromTail.reading.result, c.result);
  EXPECT_EQ(fromTail.reads, c.tailReads);
  const ZipDirectory& directory = fromFile.directory;
  EXPECT_EQ(listingOf(fromTail.reading.directory, true), listingOf(directory, true));
  EXPECT_EQ(bytesToUnpack(fromTail.reading.directory), bytesToUnpack(directory));
  // The listings were made independently of this reader, so this is the check that both readings
  // are right and not merely alike. For what is no archive there are no entries to compare.
  if (c.result != ZipDirectoryReading::Result::NotAnArchive) {
    EXPECT_EQ(listingOf(directory, false), readFileBytes(tailFixture(std::string(c.archive) + ".listing")));
    EXPECT_EQ(std::to_string(bytesToUnpack(directory)),
              readFileBytes(tailFixture(std::string(c.archive) + ".unpacked")));
  }

  const ExtractOutcome outcome = extract(archive, freshFolder(std::string("directory-") + c.archive));
  EXPECT_EQ(outcome.kind, c.extraction) << describe(outcome);
  EXPECT_EQ(outcome.failed.size(), c.failedEntries) << describe(outcome);
  if (c.extraction == ExtractOutcome::Kind::CountDisagrees) {
    EXPECT_EQ(outcome.listedEntries, directory.entries.size());
    EXPECT_EQ(outcome.declaredEntries, directory.declaredEntries);
  }
  // Other kinds go on: with a directory that is damaged or disagrees on the count, the files
  // listed must still match what was written or failed.
  if (c.extraction == ExtractOutcome::Kind::NotOpened) return;
  std::vector<std::string> writtenOrFailed = outcome.unpacked.files;
  for (const FailedEntry& entry : outcome.failed) writtenOrFailed.push_back(narrowFromPath(entry.name));
  EXPECT_EQ(sorted(writtenOrFailed), sorted(fileNames(directory)));
  // Failed entries count in the directory's total but do not write their bytes, so the totals need
  // to agree only when nothing failed.
  if (c.failedEntries == 0) {
    EXPECT_EQ(outcome.unpacked.bytes, bytesToUnpack(directory));
  }
}

using Result = ZipDirectoryReading::Result;
using Kind = ExtractOutcome::Kind;

// Archives with signatures in comments or names must not mislead the search for the end record, so
// they read like ordinary ones. many-entries takes two reads because its directory starts before
// the first tail. The two with signatures in their names are read in full, but Windows refuses
// three of those names for files, so the extraction reports 3 failures.
INSTANTIATE_TEST_SUITE_P(
    Archives, DirectoryReading,
    testing::Values(DirectoryCase{"infozip", Result::Read, 1, Kind::Unpacked},
                    DirectoryCase{"infozip-zip64", Result::Read, 1, Kind::Unpacked},
                    DirectoryCase{"7z", Result::Read, 1, Kind::Unpacked},
                    DirectoryCase{"empty", Result::Read, 1, Kind::Unpacked},
                    // The first tail holds only the end record and its comment.
                    DirectoryCase{"longest-comment", Result::Read, 2, Kind::Unpacked},
                    DirectoryCase{"many-entries", Result::Read, 2, Kind::Unpacked},
                    DirectoryCase{"end-record-in-comment", Result::Read, 1, Kind::Unpacked},
                    DirectoryCase{"comment-signatures", Result::Read, 1, Kind::Unpacked},
                    DirectoryCase{"zip64-comment-signatures", Result::Read, 1, Kind::Unpacked},
                    DirectoryCase{"names-with-signatures", Result::Read, 1, Kind::Unpacked, 3},
                    DirectoryCase{"zip64-names-with-signatures", Result::Read, 1, Kind::Unpacked, 3},
                    DirectoryCase{"trailing-bytes", Result::Read, 1, Kind::Unpacked},
                    DirectoryCase{"bytes-before", Result::Read, 1, Kind::Unpacked},
                    DirectoryCase{"out-of-order", Result::Read, 1, Kind::Unpacked},
                    DirectoryCase{"short-central", Result::CountDisagrees, 1, Kind::CountDisagrees},
                    DirectoryCase{"long-central", Result::CountDisagrees, 1, Kind::CountDisagrees},
                    DirectoryCase{"zip64-short-central", Result::CountDisagrees, 1, Kind::CountDisagrees},
                    DirectoryCase{"broken-central", Result::Damaged, 1, Kind::DirectoryDamaged},
                    DirectoryCase{"random", Result::NotAnArchive, 1, Kind::NotOpened},
                    DirectoryCase{"cut-short", Result::NotAnArchive, 1, Kind::NotOpened}),
    [](const testing::TestParamInfo<DirectoryCase>& info) {
      std::string name = info.param.archive;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// Writes a number with the lowest byte first, as ZIP stores it: le(45, 2) gives the bytes 2d 00.
// Higher bytes that do not fit are dropped, and bytes must be at most 8, since the shift may not
// reach 64.
std::string le(std::uint64_t value, int bytes) {
  std::string text;
  for (int i = 0; i < bytes; ++i) text += static_cast<char>((value >> (8 * i)) & 0xff);
  return text;
}

// A directory header whose sizes are in a ZIP64 extra field.
std::string zip64DirectoryEntry(const std::string& name, std::uint64_t size, int flags = 0, int method = 0) {
  // Field id 1, then 16 as the length of its data, then the two 64-bit sizes. Both are the same
  // number, so the entry is consistent with a stored one.
  const std::string extra = le(1, 2) + le(16, 2) + le(size, 8) + le(size, 8);
  // The sizes in the fixed part are 0xffffffff, which tells a reader to take them from the extra
  // field. The fixed part is 46 bytes, so "a.bin" makes an entry of 46 + 5 + 20 = 71 bytes. The
  // entry exists in the directory alone; no local header or data goes with it.
  return le(0x02014b50, 4) + le(45, 2) + le(45, 2) + le(flags, 2) + le(method, 2) + le(0, 4) + le(0, 4) +
         le(0xffffffff, 4) + le(0xffffffff, 4) + le(name.size(), 2) + le(extra.size(), 2) + le(0, 2) + le(0, 2) +
         le(0, 2) + le(0, 4) + le(0, 4) + name + extra;
}

// A record of 22 bytes with no comment. The count is written twice, for this disk and for the
// whole archive. It is cut to 16 bits and the sizes to 32, so larger values cannot be expressed
// here.
std::string endRecord(std::uint64_t entries, std::uint64_t directorySize, std::uint64_t directoryOffset) {
  return le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(entries, 2) + le(entries, 2) + le(directorySize, 4) +
         le(directoryOffset, 4) + le(0, 2);
}

// Hand-made directories: what no tool writes, but a damaged or hostile
// archive may say; and the rule for the space, which the download and the
// unpacking share.
TEST(ZipDirectory, ChecksWhatTheEndRecordSaysAgainstTheDirectory) {
  // 2^64 - 6 plus 100 would wrap to 94 in 64-bit arithmetic; the expected total is the largest
  // number instead.
  const std::string huge = zip64DirectoryEntry("a.bin", ~0ull - 5) + zip64DirectoryEntry("b.bin", 100);
  const std::string two = zip64DirectoryEntry("a.bin", 7) + zip64DirectoryEntry("folder/", 9);
  // Windows ignores case and a trailing dot, so both names mean one file. It needs room for the
  // larger of 7 and 9 bytes, not for their sum of 16.
  const std::string oneFile = zip64DirectoryEntry("a.bin", 7) + zip64DirectoryEntry("A.BIN.", 9);
  // Flag 1 marks an encrypted entry, 12 is a method that is not unpacked, and the last name climbs
  // out of the folder. Of these four entries just the first will write, hence 7 bytes.
  const std::string refused = zip64DirectoryEntry("a.bin", 7) + zip64DirectoryEntry("secret.bin", 100, 1) +
                              zip64DirectoryEntry("bzip2.bin", 100, 0, 12) + zip64DirectoryEntry("../up.bin", 100);
  // With two.size() being 71 + 73 = 144, the end record starts at 144. A directory size of 145
  // would need a start before the file begins. In the split archive, substr(6) drops the signature
  // and the disk number, so that disk number 1 can be put in their place. A count of 0xffff
  // normally refers to a ZIP64 record; with none there, it is taken as it stands and disagrees
  // with the 2 entries found.
  const struct {
    const char* what;
    std::string archive;
    ZipDirectoryReading::Result result;
    std::uint64_t unpacked;
  } cases[] = {
      {"sizes past 2^64 add up to the most there is", huge + endRecord(2, huge.size(), 0), Result::Read, ~0ull},
      {"a folder writes no bytes", two + endRecord(2, two.size(), 0), Result::Read, 7},
      {"two names of one file count once, by the larger entry", oneFile + endRecord(2, oneFile.size(), 0),
       Result::Read, 9},
      {"refused and skipped entries write nothing", refused + endRecord(4, refused.size(), 0), Result::Read, 7},
      {"more entries than the directory holds", two + endRecord(3, two.size(), 0), Result::CountDisagrees, 7},
      {"a 32-bit end record with a full count and no ZIP64 locator", two + endRecord(0xffff, two.size(), 0),
       Result::CountDisagrees, 7},
      // It ends a byte before the end record, so it is taken to start a byte
      // later, after one byte before the archive: no header starts there.
      {"a directory that ends before the end record", two + endRecord(2, two.size() - 1, 0), Result::Damaged, 0},
      {"a directory that would end after the end record", two + endRecord(2, two.size() + 1, 0),
       Result::NotAnArchive, 0},
      {"a split archive", two + le(0x06054b50, 4) + le(1, 2) + endRecord(2, two.size(), 0).substr(6),
       Result::NotAnArchive, 0},
  };
  for (const auto& c : cases) {
    // The whole archive is passed as its own tail, so none of these cases can end in a request for
    // more bytes.
    const ZipDirectoryReading reading = readZipDirectory(c.archive, c.archive.size());
    EXPECT_EQ(reading.result, c.result) << c.what;
    EXPECT_EQ(bytesToUnpack(reading.directory), c.unpacked) << c.what;
  }
}

// The tails hold the end record and the 20 bytes before it, as a range
// request for zipTailBytes would.
TEST(ZipDirectory, AsksForTheDirectoryWhenTheTailDoesNotHoldItAndNotWhenItIsFarFromTheEnd) {
  const std::string two = zip64DirectoryEntry("a.bin", 7) + zip64DirectoryEntry("b.bin", 9);
  // The directory is 142 bytes long and said to start at 1000, which puts the end record at 1142
  // and the end of the archive at 1164.
  const std::string end = endRecord(2, two.size(), 1000);
  // 42 bytes, so this tail begins at offset 1122, well after the directory's start at 1000. The
  // reader must ask for exactly that start.
  const std::string nearEndTail = two.substr(two.size() - 20) + end;
  const ZipDirectoryReading nearEnd = readZipDirectory(nearEndTail, 1000 + two.size() + end.size());
  EXPECT_EQ(nearEnd.result, Result::NeedsMore);
  EXPECT_EQ(nearEnd.neededFrom, 1000u);
  // Position and size agree with each other, so the directory's length, one byte past the limit,
  // is what rules it out. The reader gives up instead of asking for a very large tail.
  const std::uint64_t archiveSize = 1000 + zipTailLimitBytes + 1 + end.size();
  const std::string farEndTail = std::string(20, 'x') + endRecord(2, zipTailLimitBytes + 1, 1000);
  EXPECT_EQ(readZipDirectory(farEndTail, archiveSize).result, Result::NotAnArchive);
}

// Offsets and sizes past 32 bits, which do not depend on the number of
// writers: only the run with eight writers takes them (tests/CMakeLists.txt).
using LargeArchive = ZipExtract;

// Made by tests/fixtures/make-zip-fixtures: an entry of 4.5 GiB and a 20-byte
// one; a stored file of 2.25 GiB and a 21-byte one.
TEST_F(LargeArchive, DirectoriesAreTheSameFromTheTailAndTheFile) {
  // The totals are spelled out, because two readings that both cut a size to 32 bits would still
  // agree with each other.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"zip64-entry.zip", bigEntryBytes + 20},
      {"big-archive.zip", bigArchiveBytes + 21},
  };
  for (const auto& [name, unpacked] : cases) {
    // Reads just the end of the archive, so the gigabytes of data in front are not loaded.
    const TailRead fromTail = readTailOf(largeFixture(name));
    const ZipDirectoryReading fromFile = readZipDirectory(pathFromNarrow(largeFixture(name)));
    ASSERT_EQ(fromTail.reading.result, Result::Read) << name;
    ASSERT_EQ(fromFile.result, Result::Read) << name;
    EXPECT_EQ(listingOf(fromTail.reading.directory, true), listingOf(fromFile.directory, true)) << name;
    EXPECT_EQ(bytesToUnpack(fromTail.reading.directory), unpacked) << name;
  }
}

TEST_F(LargeArchive, Zip64EntryOver4GiB) {
  std::string dest = freshFolder("zip64-entry");
  const ExtractOutcome outcome = extract(largeFixture("zip64-entry.zip"), dest);
  EXPECT_TRUE(outcome.whole()) << describe(outcome);
  EXPECT_EQ(fs::file_size(dest + "\\zeros.bin"), bigEntryBytes);
  EXPECT_TRUE(isAllZeros(dest + "\\zeros.bin", bigEntryBytes));
  // This entry comes after more than 4 GiB of output, so it shows that the run carried on
  // correctly behind the big one.
  EXPECT_EQ(readBytes(dest + "\\after.txt"), "after the big entry\n");
  // Frees the 4.5 GiB before the next large test needs its own space.
  fs::remove_all(dest);
}

TEST_F(LargeArchive, ArchiveOver2GiB) {
  std::string dest = freshFolder("big-archive");
  const ExtractOutcome outcome = extract(largeFixture("big-archive.zip"), dest);
  EXPECT_TRUE(outcome.whole()) << describe(outcome);
  EXPECT_EQ(fs::file_size(dest + "\\stored.bin"), bigArchiveBytes);
  // Its data lies past 2 GiB in the archive, so a signed 32-bit offset would read the wrong place.
  EXPECT_EQ(readBytes(dest + "\\tail.txt"), "the entry past 2 GiB\n");
  fs::remove_all(dest);
}

}  // namespace

// The unpacking of an archive still being written, from the directory read
// before it: tests/fixtures/make-stream-fixtures' stream.zip, copied into
// place piece by piece as a download writes it.
class GrowingArchive {
 public:
  // Opening the output stream creates the file empty, so it exists before the first growTo and an
  // unpacking can be started on it at once.
  GrowingArchive(const std::string& source, const std::string& path)
      : bytes(readFileBytes(source)), path(path), out(fs::path(pathFromNarrow(path)), std::ios::binary) {}

  // Writes the archive's bytes up to end, and says so.
  void growTo(std::uint64_t end) {
    out.write(bytes.data() + written, static_cast<std::streamsize>(end - written));
    // The flush must come before the announcement: bytes still in the stream's buffer are not in
    // the file, and the unpacking would read short data after being told they had landed.
    out.flush();
    written = end;
    arrival.landed(end);
  }
  std::uint64_t size() const { return bytes.size(); }

  const std::string bytes;
  const std::string path;
  // Shared by the two threads: the writing side reports here and the unpacking gets a pointer to
  // it, so this object must outlive the unpacking.
  ArchiveArrival arrival;

 private:
  std::ofstream out;
  std::uint64_t written = 0;
};

std::string streamFixture(const std::string& name) {
  return testSetting("MARLOWVANE_TEST_FIXTURES") + "\\install\\" + name;
}

bool sameAsFixture(const std::string& folder, const std::string& name) {
  const std::string file = folder + "\\" + name;
  // Existence is checked first, as the tests ask while the file may not have been created. A file
  // written in part differs from the fixture and gives false, which lets a caller poll until it is
  // complete.
  return fs::exists(pathFromNarrow(file)) && readFileBytes(file) == readFileBytes(streamFixture("stream\\" + name));
}

// Gives the time of the last write as text, useful for equality and not for order. A missing file
// gives "none", so a file that vanished also counts as changed.
std::string fileTimeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return "none";
  return std::to_string(data.ftLastWriteTime.dwHighDateTime) + ":" + std::to_string(data.ftLastWriteTime.dwLowDateTime);
}

// The members are initialized in the order of their declaration and depend on it: the archive lies
// inside the folder, and the directory is read from the archive's bytes. That reading is complete
// before a single byte is on disk, like a directory fetched ahead of the download.
class StreamedUnpacking : public ::testing::Test {
 protected:
  StreamedUnpacking()
      : folder(freshFolder("streamed-unpacking")), archive(streamFixture("stream.zip"), folder + "\\archive.zip"),
        reading(readZipDirectory(std::string_view(archive.bytes), archive.size())) {}

  // The job points to the fixture's directory, so it may not outlive the fixture. Jobs made here
  // share the destination and the record file, which lets a second unpacking find what the first
  // one noted.
  UnpackJob job(const ArchiveArrival* arrival, const std::string& identity = "1 \"v1\"") const {
    return {pathFromNarrow(archive.path), &reading.directory, pathFromNarrow(folder + "\\game"), arrival,
            pathFromNarrow(folder + "\\record"), identity};
  }

  const std::string folder;
  GrowingArchive archive;
  const ZipDirectoryReading reading;
};

TEST_F(StreamedUnpacking, EachEntryIsWrittenOnceItsBytesLandAndNoneBefore) {
  ASSERT_EQ(reading.result, ZipDirectoryReading::Result::Read);
  // The offset comes with the fixture and falls inside data\\middle.bin, so that one entry is half
  // there while those before it are complete.
  const std::uint64_t half = std::stoull(readFileBytes(streamFixture("stream.hold")));
  ExtractOutcome outcome;
  // Started before anything has landed, so it has to wait for its first entry too. outcome is
  // written by this thread and must not be read before the join.
  std::thread unpacking([&] { outcome = unpackZip(job(&archive.arrival)); });
  archive.growTo(half);
  const std::string game = folder + "\\game";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls for complete content and not for existence, since the file appears before its last byte.
  // The time limit turns a stalled unpacking into failed expectations.
  while (!sameAsFixture(game, "data\\before-07.bin") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // None of these may be fatal: returning here with the thread still running would destroy a
  // joinable std::thread, which ends the process.
  EXPECT_TRUE(sameAsFixture(game, "text\\notes-0-v1.txt"));
  EXPECT_TRUE(sameAsFixture(game, "data\\before-07.bin"));
  EXPECT_FALSE(sameAsFixture(game, "data\\middle.bin")) << "half of its bytes are there";
  // An entry whose bytes have not begun to arrive must not even have an empty file.
  EXPECT_FALSE(fs::exists(pathFromNarrow(game + "\\data\\after-00.bin")));
  archive.growTo(archive.size());
  // Comes after the last bytes, and tells the unpacking that nothing further will land.
  archive.arrival.ended();
  unpacking.join();
  EXPECT_TRUE(outcome.whole()) << kindName(outcome.kind);
  EXPECT_EQ(outcome.entriesWritten, reading.directory.entries.size());
  EXPECT_EQ(treeOf(pathFromNarrow(game)), treeOf(pathFromNarrow(streamFixture("stream"))));
}

// An unpacking cut in the middle of an entry (the end of its writing never
// came), then another of the same archive: only that entry is written again,
// and a file recorded as written whose bytes did not last (zeros of its
// size, as a power loss leaves them). Of another archive: every file the
// first one wrote goes first.
TEST_F(StreamedUnpacking, AnotherUnpackingOfTheSameArchiveWritesOnlyTheEntryThatWasCut) {
  const std::uint64_t half = std::stoull(readFileBytes(streamFixture("stream.hold")));
  archive.growTo(half);
  // Ends the arrival with half the bytes, so the unpacking returns on its own and can run on this
  // thread.
  archive.arrival.ended();
  const ExtractOutcome cut = unpackZip(job(&archive.arrival));
  EXPECT_FALSE(cut.whole());
  const std::string game = folder + "\\game";
  std::map<std::string, std::string> timesBefore;
  // Taken right after the first run; a file that the second run leaves alone must keep this time.
  for (const std::string& name : cut.unpacked.files) timesBefore[name] = fileTimeOf(game + "\\" + name);
  ASSERT_EQ(timesBefore.size(), 21u) << "the 20 entries before the cut one, and the cut one";
  std::string zeroed;
  for (const auto& [name, time] : timesBefore) {
    const std::string bytes = readFileBytes(game + "\\" + name);
    // The file to spoil must have been complete and must change when zeroed. The cut entry, an
    // empty file or one made of zeros would not test anything.
    if (name == "data\\middle.bin" || bytes.empty() || bytes == std::string(bytes.size(), '\0')) continue;
    zeroed = name;
    // Keeps the size, so a comparison of sizes cannot notice the loss; the content has to be
    // looked at.
    writeFileBytes(game + "\\" + name, std::string(bytes.size(), '\0'));
    // Spoiling the file changed its time, so the new one is noted; otherwise it would seem
    // rewritten even if the second run skipped it. The key exists already, so the map being walked
    // does not grow.
    timesBefore[name] = fileTimeOf(game + "\\" + name);
    break;
  }
  ASSERT_FALSE(zeroed.empty());
  archive.growTo(archive.size());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // so that a new write shows in the file's time

  // No arrival is passed, as the whole archive is now in place and there is nothing to wait for.
  const ExtractOutcome resumed = unpackZip(job(nullptr));
  EXPECT_TRUE(resumed.whole()) << kindName(resumed.kind);
  // Of the 21 files, the cut one and the zeroed one are written again, which leaves 19.
  EXPECT_EQ(resumed.entriesKept, 19u);
  EXPECT_EQ(resumed.entriesWritten, reading.directory.entries.size() - 19);
  std::set<std::string> writtenAgain;
  for (const auto& [name, time] : timesBefore) {
    if (fileTimeOf(game + "\\" + name) != time) writtenAgain.insert(name);
  }
  // Names the files that were rewritten, which the two counts alone could not show. Files from the
  // second half are not in timesBefore and so do not appear.
  EXPECT_EQ(writtenAgain, (std::set<std::string>{"data\\middle.bin", zeroed}));
  EXPECT_EQ(treeOf(pathFromNarrow(game)), treeOf(pathFromNarrow(streamFixture("stream"))));

  fs::create_directories(pathFromNarrow(folder + "\\other"));
  // An end record of 22 bytes: the signature and 18 zeros, which means no entries. The length 4 is
  // given explicitly for the signature.
  writeFileBytes(folder + "\\other\\empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  const ZipDirectoryReading empty = readZipDirectory(pathFromNarrow(folder + "\\other\\empty.zip"));
  ASSERT_EQ(empty.result, ZipDirectoryReading::Result::Read);
  // The same destination and record with another identity and no entries, so whatever disappears
  // was removed because of the record and not overwritten.
  const UnpackJob other{pathFromNarrow(folder + "\\other\\empty.zip"), &empty.directory, pathFromNarrow(game),
                        nullptr, pathFromNarrow(folder + "\\record"), "22 \"v2\""};
  EXPECT_TRUE(unpackZip(other).whole());
  EXPECT_EQ(treeOf(pathFromNarrow(game)).size(), 2u) << "only the folders text and data stay";
}
