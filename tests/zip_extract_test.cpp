// Extraction of archives that real tools made (tests/fixtures/make-zip-fixtures),
// checked byte for byte against what went in, with the exact message boxes.
// The two large tests write about 7 GiB between them and take under a minute.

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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "message_boxes.h"
#include "test_environment.h"
#include "zip_extract.h"

namespace fs = std::filesystem;

namespace {

const std::uint64_t bigEntryBytes = 4ull * 1024 * 1024 * 1024 + 512ull * 1024 * 1024;
const std::uint64_t bigArchiveBytes = 2ull * 1024 * 1024 * 1024 + 256ull * 1024 * 1024;

std::string fixture(const std::string& name) { return testSetting("MARLOWVANE_TEST_FIXTURES") + "\\zip\\" + name; }

std::string largeFixture(const std::string& name) {
  return testSetting("MARLOWVANE_TEST_FIXTURES") + "\\zip-large\\" + name;
}

std::wstring fromUtf8(const std::string& text) {
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(length, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), length);
  return wide;
}

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<unreadable>";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every folder and file under root, by relative path; files with their bytes.
std::map<std::wstring, std::string> treeOf(const fs::path& root) {
  std::map<std::wstring, std::string> tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    std::wstring relative = fs::relative(entry.path(), root).generic_wstring();
    tree[relative] = entry.is_directory() ? "<folder>" : readBytes(entry.path());
  }
  return tree;
}

// Large files by their size and a digest, so that a failure stays readable.
std::map<std::wstring, std::string> summaryOf(std::map<std::wstring, std::string> tree) {
  for (auto& [name, bytes] : tree) {
    if (bytes.size() <= 100) continue;
    bytes = std::to_string(bytes.size()) + " bytes, digest " + std::to_string(std::hash<std::string>{}(bytes));
  }
  return tree;
}

MessageBoxRecord errorBox(const std::string& text) { return {"Error", text, BoxIcon::Error}; }

bool isAllZeros(const fs::path& path, std::uint64_t expectedSize) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chunk(1 << 20);
  std::uint64_t total = 0;
  while (in) {
    in.read(chunk.data(), chunk.size());
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      if (chunk[i] != 0) return false;
    }
    total += in.gcount();
  }
  return total == expectedSize;
}

// The suite runs twice (tests/CMakeLists.txt): with eight writers and with one.
class WriterCount : public testing::Environment {
  void SetUp() override { useExtractionWriters(std::stoul(testSetting("MARLOWVANE_TEST_EXTRACT_WRITERS"))); }
};
testing::Environment* const writerCount = testing::AddGlobalTestEnvironment(new WriterCount);

class ZipExtract : public testing::Test {
 protected:
  MessageBoxObserver boxes;
};

class ToolArchive : public ZipExtract, public testing::WithParamInterface<const char*> {};

TEST_P(ToolArchive, ExtractsTheTreeThatWentIn) {
  std::string dest = freshFolder(std::string("tool-") + GetParam()) + "\\game";
  EXPECT_TRUE(extractZip(fixture(std::string("tree-") + GetParam() + ".zip"), dest));
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(treeOf(dest), treeOf(fixture("tree")));
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolArchive, testing::Values("infozip", "7z", "python"));

// An end record and nothing else, which minizip alone does not open.
TEST_F(ZipExtract, AnEmptyArchiveUnpacksNothing) {
  std::string dest = freshFolder("empty") + "\\game";
  EXPECT_TRUE(extractZip(fixture("empty.zip"), dest));
  EXPECT_TRUE(boxes.boxes().empty()) << testing::PrintToString(boxes.boxes());
  EXPECT_TRUE(fs::is_directory(dest));
  EXPECT_TRUE(fs::is_empty(dest));
}

// The end record is the one whose comment reaches the end of the file, and
// a ZIP64 locator the one just before it, whatever the comment holds.
class CommentArchive : public ZipExtract, public testing::WithParamInterface<const char*> {};

TEST_P(CommentArchive, IsOpenedByItsRealEndRecord) {
  std::string dest = freshFolder("comment");
  EXPECT_TRUE(extractZip(fixture(GetParam()), dest));
  EXPECT_TRUE(boxes.boxes().empty()) << testing::PrintToString(boxes.boxes());
  std::map<std::wstring, std::string> expected = {{L"first.txt", "first\n"}, {L"last.txt", "last\n"}};
  EXPECT_EQ(treeOf(dest), expected);
}

INSTANTIATE_TEST_SUITE_P(Comments, CommentArchive,
                         testing::Values("comment-signatures.zip", "zip64-comment-signatures.zip"));

TEST_F(ZipExtract, SomethingElseThanAnArchiveIsNotOpened) {
  for (const std::string& path : {fixture("not-a-zip.html"), fixture("missing.zip"), fixture("truncated.zip")}) {
    SCOPED_TRACE(path);
    boxes.clear();
    std::string dest = freshFolder("not-a-zip") + "\\game";
    EXPECT_FALSE(extractZip(path, dest));
    EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{errorBox("Failed to open ZIP: " + path)});
    EXPECT_FALSE(fs::exists(dest));
  }
}

TEST_F(ZipExtract, SlashesAndBackslashesBothMakeFolders) {
  std::string dest = freshFolder("separators");
  EXPECT_TRUE(extractZip(fixture("separators.zip"), dest));
  EXPECT_TRUE(boxes.boxes().empty());
  std::map<std::wstring, std::string> expected = {
      {L"slash", "<folder>"}, {L"slash/sub", "<folder>"}, {L"slash/sub/file.txt", "slashes"},
      {L"back", "<folder>"},  {L"back/sub", "<folder>"},  {L"back/sub/file.txt", "backslashes"},
      {L"mixed", "<folder>"}, {L"mixed/sub", "<folder>"}, {L"mixed/sub/file.txt", "mixed"},
      {L"slash-folder", "<folder>"}, {L"back-folder", "<folder>"}, {L"zero.txt", ""}};
  EXPECT_EQ(treeOf(dest), expected);
}

TEST_F(ZipExtract, ExistingFolderAndFilesAreOverwritten) {
  std::string dest = freshFolder("existing");
  writeFileBytes(dest + "\\top.txt", std::string(100000, 'x'));
  EXPECT_TRUE(extractZip(fixture("tree-python.zip"), dest));
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(treeOf(dest), treeOf(fixture("tree")));
}

TEST_F(ZipExtract, NamesThatWouldLandElsewhereAreSkippedSilently) {
  std::string parent = freshFolder("hostile");
  std::string dest = parent + "\\game";
  EXPECT_TRUE(extractZip(fixture("hostile.zip"), dest));
  EXPECT_TRUE(boxes.boxes().empty());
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
  EXPECT_EQ(treeOf(parent).size(), expected.size() + 1);
  EXPECT_FALSE(fs::exists(testSetting("MARLOWVANE_TEST_SCRATCH") + "\\outside.txt"));
  EXPECT_FALSE(fs::exists("C:\\outside.txt"));
}

TEST_F(ZipExtract, NamesAreDecodedAsUtf8OrCodePage437) {
  std::string dest = freshFolder("names");
  EXPECT_TRUE(extractZip(fixture("names.zip"), dest));
  EXPECT_TRUE(boxes.boxes().empty());
  std::map<std::wstring, std::string> expected = {
      {L"caf\u00e9", "<folder>"},
      {L"caf\u00e9/na\u00efve \u65e5\u672c.txt", "utf-8 name\n"},
      {L"caf\u00e9-437.txt", "code page 437 name\n"}};
  EXPECT_EQ(treeOf(dest), expected);
}

// Only a version 1 field made for the name in the header gives the name.
TEST_F(ZipExtract, TheUnicodePathFieldNamesTheFileWhenItFitsTheHeader) {
  std::string dest = freshFolder("unicode-path");
  EXPECT_TRUE(extractZip(fixture("unicode-path.zip"), dest));
  EXPECT_TRUE(boxes.boxes().empty()) << testing::PrintToString(boxes.boxes());
  std::map<std::wstring, std::string> expected = {{L"Gr\u00f6\u00dfe.txt", "real name\n"},
                                                  {L"renamed.txt", "renamed since\n"},
                                                  {L"v2.txt", "unknown version\n"}};
  EXPECT_EQ(treeOf(dest), expected);
}

TEST_F(ZipExtract, NamesOfMoreThan255BytesAreReadWhole) {
  std::string dest = freshFolder("long");
  EXPECT_TRUE(extractZip(fixture("long-name.zip"), dest));
  EXPECT_TRUE(boxes.boxes().empty());
  std::wstring name = fromUtf8(readFileBytes(fixture("long-name.txt")));
  ASSERT_GT(readFileBytes(fixture("long-name.txt")).size(), 255u);
  EXPECT_EQ(readBytes(fs::path(dest) / name), "long name\n");
  EXPECT_EQ(readBytes(fs::path(dest) / "after.txt"), "after\n");
}

// The Downloader creates the folder through std::filesystem::path(folderText),
// which decodes the text in the process code page; extraction must use the same folder.
TEST_F(ZipExtract, FolderTextIsDecodedInTheProcessCodePage) {
  std::string parent = freshFolder("code-page");
  std::string folderText = parent + "\\f\xFCr";
  wchar_t expectedName[8] = {};
  MultiByteToWideChar(CP_ACP, 0, "f\xFCr", -1, expectedName, 8);
  EXPECT_TRUE(extractZip(fixture("tree-infozip.zip"), folderText));
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(treeOf(fs::path(parent) / expectedName), treeOf(fixture("tree")));
}

struct DamageCase {
  const char* archive;
  std::vector<std::string> boxTexts;
  std::map<std::wstring, std::string> extracted;
  std::vector<std::wstring> absent = {};  // nothing may be written for these
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.archive; }

class DamagedArchive : public ZipExtract, public testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedArchive, FailsAndNamesWhatIsMissing) {
  std::string dest = freshFolder("damaged");
  const std::string archive = fixture(GetParam().archive);
  const std::string archiveBytes = readBytes(archive);
  EXPECT_FALSE(extractZip(archive, dest));
  std::vector<MessageBoxRecord> expectedBoxes;
  for (const std::string& text : GetParam().boxTexts) expectedBoxes.push_back(errorBox(text));
  EXPECT_EQ(boxes.boxes(), expectedBoxes);
  std::map<std::wstring, std::string> tree = treeOf(dest);
  for (const auto& [name, bytes] : GetParam().extracted) EXPECT_EQ(tree[name], bytes) << fs::path(name).string();
  for (const std::wstring& name : GetParam().absent) {
    EXPECT_FALSE(fs::exists(fs::path(dest) / name)) << fs::path(name).string();
  }
  EXPECT_EQ(readBytes(archive), archiveBytes);
}

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

std::string manyDamagedText() {
  std::string text = "Some files could not be extracted:";
  for (int i = 0; i < 20; ++i) {
    text += "\nbroken-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".txt: data damaged (CRC)";
  }
  return text + "\n... and 5 more";
}

// The text that every entry of methods.zip holds.
std::string compressedText() {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of a compressed entry\n";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedArchive,
    testing::Values(
        DamageCase{"damaged-deflate.zip", {"Some files could not be extracted:\ndamaged.txt: data damaged"},
                   {{L"first.txt", "first\n"}, {L"last.txt", "last\n"}}},
        DamageCase{"damaged-stored.zip", {"Some files could not be extracted:\nnoise.bin: data damaged (CRC)"},
                   {{L"first.txt", "first\n"}, {L"last.txt", "last\n"}}},
        DamageCase{"many-damaged.zip", {manyDamagedText()}, {{L"fine.txt", "fine\n"}}},
        DamageCase{"cut-short.zip", {"Some files could not be extracted:\nshort.txt: cut short"},
                   {{L"fine.txt", "fine\n"}}},
        DamageCase{"bzip2.zip",
                   {"Some files could not be extracted:\ndir/sub/file.txt: compressed with bzip2 (method 12)"},
                   {},
                   {L"dir"}},
        DamageCase{"methods.zip",
                   {"Some files could not be extracted:\nbzip2.txt: compressed with bzip2 (method 12)"
                    "\ndeflate64.txt: compressed with Deflate64 (method 9)\nlzma.txt: compressed with LZMA (method 14)"
                    "\nppmd.txt: compressed with PPMd (method 98)\nzstd.txt: compressed with Zstandard (method 93)"},
                   {{L"plain.txt", compressedText()}},
                   {L"bzip2.txt", L"deflate64.txt", L"lzma.txt", L"ppmd.txt", L"zstd.txt"}},
        DamageCase{"encrypted.zip",
                   {"Some files could not be extracted:\nsecret.txt: encrypted\nflagged.txt: encrypted"},
                   {{L"plain.txt", "plain\n"}},
                   {L"secret.txt", L"flagged.txt"}},
        DamageCase{"bad-utf8.zip", {"Some files could not be extracted:\nbad-?(.txt: name is not valid UTF-8"},
                   {{L"ok.txt", "ok\n"}}},
        DamageCase{"unusable-names.zip",
                   {"Some files could not be extracted:\n\"\": empty name\ncut-\\0-here.txt: name holds a NUL byte"},
                   {{L"ok.txt", "ok\n"}},
                   {L"cut-"}},
        DamageCase{"damaged-spread.zip",
                   {"Some files could not be extracted:\na-big-damaged.bin: data damaged (CRC)"
                    "\nm-damaged.txt: data damaged (CRC)\nz-damaged.bin: data damaged (CRC)"},
                   {{L"fine-00.txt", repeated("fine 00\n", 25000)}, {L"fine-19.txt", repeated("fine 19\n", 25000)}}},
        DamageCase{"broken-central.zip", {"ZIP file is corrupted"}, {{L"first.txt", "first\n"}}},
        DamageCase{"short-central.zip",
                   {"ZIP file is corrupted: its central directory holds 3 entries, its end record declares 4."},
                   {{L"first.txt", "first\n"}, {L"last.txt", "last\n"}}},
        DamageCase{"long-central.zip",
                   {"ZIP file is corrupted: its central directory holds 3 entries, its end record declares 2."},
                   {{L"first.txt", "first\n"}, {L"last.txt", "last\n"}}}));

TEST_F(ZipExtract, AFileThatCannotBeOpenedIsAFailedEntry) {
  std::string dest = freshFolder("blocked");
  fs::create_directories(dest + "\\last.txt");
  EXPECT_FALSE(extractZip(fixture("intact.zip"), dest));
  EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{errorBox("Some files could not be extracted:\nlast.txt: could not be written: Access denied.")});
  EXPECT_EQ(readBytes(dest + "\\first.txt"), "first\n");
  std::string damaged = readBytes(dest + "\\damaged.txt");
  EXPECT_EQ(damaged.rfind("line 0 of the damaged entry\n", 0), 0u);
  EXPECT_EQ(damaged.substr(damaged.size() - 31), "line 3999 of the damaged entry\n");
}

// fixtures/zip/full-disk/first.txt links to /dev/full.
TEST_F(ZipExtract, AFileThatCannotBeWrittenWholeIsAFailedEntry) {
  std::string dest = fixture("full-disk");
  EXPECT_FALSE(extractZip(fixture("intact.zip"), dest));
  EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{errorBox("Some files could not be extracted:\nfirst.txt: not enough space")});
  EXPECT_EQ(readBytes(dest + "\\last.txt"), "last\n");
}

TEST_F(ZipExtract, AFolderThatCannotBeCreatedIsReportedAndItsEntryFails) {
  std::string dest = freshFolder("no-folder");
  writeFileBytes(dest + "\\slash", "a file where a folder should be");
  EXPECT_FALSE(extractZip(fixture("separators.zip"), dest));
  ASSERT_EQ(boxes.boxes().size(), 2u);
  EXPECT_EQ(boxes.boxes()[0].caption, "Error");
  EXPECT_EQ(boxes.boxes()[0].text.rfind("Failed to create directory when extracting zip:\n", 0), 0u)
      << boxes.boxes()[0].text;
  EXPECT_EQ(boxes.boxes()[1], errorBox("Some files could not be extracted:\nslash/sub/file.txt: could not be written: Path not found."));
  EXPECT_EQ(readBytes(dest + "\\back\\sub\\file.txt"), "backslashes");
}

TEST_F(ZipExtract, ADestinationThatIsAFileIsReportedAndEveryEntryFails) {
  std::string dest = freshFolder("dest-is-file") + "\\game";
  writeFileBytes(dest, "a file where the folder should be");
  EXPECT_FALSE(extractZip(fixture("intact.zip"), dest));
  ASSERT_EQ(boxes.boxes().size(), 5u);
  EXPECT_EQ(boxes.boxes()[0].text.rfind("Failed to create directory:\n", 0), 0u) << boxes.boxes()[0].text;
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(boxes.boxes()[i].text.rfind("Failed to create directory when extracting zip:\n", 0), 0u)
        << boxes.boxes()[i].text;
  }
  for (const MessageBoxRecord& box : boxes.boxes()) EXPECT_EQ(box.icon, BoxIcon::Error);
  EXPECT_EQ(boxes.boxes()[4], errorBox("Some files could not be extracted:\nfirst.txt: could not be written: Path not found."
                                       "\ndamaged.txt: could not be written: Path not found."
                                       "\nlast.txt: could not be written: Path not found."));
  EXPECT_EQ(readBytes(dest), "a file where the folder should be");
}

// Stored names that Windows resolves to one file (a duplicate, another case,
// trailing dots or spaces, doubled separators and ".") keep the name written
// first and the bytes written last, however many writers there are.
TEST_F(ZipExtract, EntriesNamingTheSameFileAreWrittenInArchiveOrder) {
  std::string dest = freshFolder("shared-names");
  EXPECT_TRUE(extractZip(fixture("shared-names.zip"), dest));
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(summaryOf(treeOf(dest)), summaryOf(treeOf(fixture("shared-names-expected"))));
}

// As when each entry's folder was made just before its file: the file
// written first blocks the folder that a later entry needs.
TEST_F(ZipExtract, AFileWhereALaterEntryNeedsAFolderFailsThatEntry) {
  std::string dest = freshFolder("file-then-folder");
  EXPECT_FALSE(extractZip(fixture("file-then-folder.zip"), dest));
  ASSERT_EQ(boxes.boxes().size(), 2u) << testing::PrintToString(boxes.boxes());
  EXPECT_EQ(boxes.boxes()[0].text.rfind("Failed to create directory when extracting zip:\n", 0), 0u)
      << boxes.boxes()[0].text;
  EXPECT_EQ(boxes.boxes()[1], errorBox("Some files could not be extracted:\nclash/inside.txt: could not be written: Path not found."));
  std::map<std::wstring, std::string> expected = {{L"clash", "a file\n"}, {L"after.txt", "after\n"}};
  EXPECT_EQ(treeOf(dest), expected);
}

// Each entry declares 1000 bytes and decodes to many more: it is written no
// further than it declares, and fails.
TEST_F(ZipExtract, AnEntryLongerThanItDeclaresStopsAtItsSizeAndFails) {
  std::string dest = freshFolder("oversize");
  EXPECT_FALSE(extractZip(fixture("oversize.zip"), dest));
  EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{
                               errorBox("Some files could not be extracted:\nover-deflated.txt: more data than declared"
                                        "\nover-stored.bin: more data than declared")});
  EXPECT_EQ(readBytes(dest + "\\before.txt"), "before\n");
  EXPECT_EQ(readBytes(dest + "\\after.txt"), "after\n");
  for (const char* name : {"over-deflated.txt", "over-stored.bin"}) {
    SCOPED_TRACE(name);
    const std::string written = readBytes(dest + "\\" + name);
    const std::string whole = readBytes(fixture(std::string("oversize-src\\") + name));
    ASSERT_GT(whole.size(), 1000u);
    EXPECT_LE(written.size(), 1000u);
    EXPECT_EQ(whole.substr(0, written.size()), written);
  }
}

TEST_F(ZipExtract, DeclaredSizesThatAddUpPastTheLargestNumberDoNotFit) {
  std::string dest = freshFolder("declared-overflow") + "\\game";
  EXPECT_FALSE(extractZip(fixture("declared-overflow.zip"), dest));
  ASSERT_EQ(boxes.boxes().size(), 1u);
  const std::string& text = boxes.boxes()[0].text;
  EXPECT_EQ(text.rfind("Not enough free space to unpack the archive into:\n" + dest + "\nSpace needed: ", 0), 0u) << text;
  EXPECT_NE(text.find("(18446744073709551615 bytes)"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(dest + "\\huge.bin"));
}

// The volume is a 16 MiB tmpfs that tests/small_volumes.sh mounts, empty
// before each test.
std::string smallVolume() { return testSetting("MARLOWVANE_TEST_SMALL_VOLUME"); }

TEST_F(ZipExtract, EntriesThatTogetherExceedTheFreeSpaceAreNotExtracted) {
  std::string dest = smallVolume() + "\\not yet\\game";
  EXPECT_FALSE(extractZip(fixture("too-big-for-volume.zip"), dest));
  EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{errorBox(
                               "Not enough free space to unpack the archive into:\n" + dest +
                               "\nSpace needed: 24.0 MB (25165824 bytes)\nSpace free: 16.0 MB (16777216 bytes)"
                               "\nFree some space or choose another folder.")});
  EXPECT_TRUE(fs::is_empty(smallVolume()));
}

TEST_F(ZipExtract, EntriesThatFitTheFreeSpaceAreExtracted) {
  std::string dest = smallVolume() + "\\game";
  EXPECT_TRUE(extractZip(fixture("fits-volume.zip"), dest));
  EXPECT_TRUE(boxes.boxes().empty());
  for (const char* name : {"zeros-0.bin", "zeros-1.bin"}) EXPECT_TRUE(isAllZeros(dest + "\\" + name, 3 << 20));
  fs::remove_all(dest);
}

// A folder on the prefix's C: drive, emptied first.
fs::path freshFolderOnC(const std::string& name) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const fs::path folder = fs::path(temp) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// The short name that the system gives a file of this name.
std::string shortAliasOf(const fs::path& folder, const std::string& name) {
  fs::create_directories(folder);
  writeFileBytes((folder / name).string(), "probe");
  wchar_t shortPath[MAX_PATH] = {};
  GetShortPathNameW((folder / name).c_str(), shortPath, MAX_PATH);
  return fs::path(shortPath).filename().string();
}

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
  ASSERT_EQ(alias.size(), placeholder.size()) << alias;
  std::string archive = readBytes(fixture(GetParam().archive));
  for (size_t at = archive.find(placeholder); at != std::string::npos; at = archive.find(placeholder, at)) {
    archive.replace(at, alias.size(), alias);
  }
  writeFileBytes((root / "aliases.zip").string(), archive);

  // What archive order gives: each entry written in turn by the file API.
  const std::string small = "small\n", big = repeated("big\n", 50000);
  const std::vector<std::pair<std::string, std::string>> inOrder =
      GetParam().aliasFirst ? std::vector<std::pair<std::string, std::string>>{{alias, small}, {longName, big}}
                            : std::vector<std::pair<std::string, std::string>>{{longName, small}, {alias, big}};
  fs::create_directories(root / "archive-order");
  for (const auto& [name, bytes] : inOrder) writeFileBytes((root / "archive-order" / name).string(), bytes);
  const std::map<std::wstring, std::string> expected = treeOf(root / "archive-order");
  ASSERT_EQ(expected.size(), GetParam().aliasFirst ? 2u : 1u) << "the alias does not open the long name";

  EXPECT_TRUE(extractZip((root / "aliases.zip").string(), (root / "game").string()));
  EXPECT_TRUE(boxes.boxes().empty()) << testing::PrintToString(boxes.boxes());
  EXPECT_EQ(summaryOf(treeOf(root / "game")), summaryOf(expected));
  fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Aliases, ShortAlias,
                         testing::Values(AliasCase{"alias-first.zip", true}, AliasCase{"alias-second.zip", false}));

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
  const std::uint64_t entries = std::stoull(readFileBytes(fixture(archive + ".entries")));
  std::vector<ProgressCall> calls;
  const auto start = std::chrono::steady_clock::now();
  extractZip(fixture(archive + ".zip"), freshFolder("progress-" + archive),
             [&calls](std::uint64_t total, std::uint64_t done) {
               calls.push_back({total, done, GetCurrentThreadId()});
             });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(calls.empty());
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].entries, entries);
    EXPECT_EQ(calls[i].thread, GetCurrentThreadId());
    if (i > 0) {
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
  UnpackedFiles unpacked;
  unpacked.files.push_back("left from before");
  extractZip(fixture(std::string(GetParam()) + ".zip"), dest, ExtractProgress(), {nullptr, &unpacked});
  const UnpackedFiles onDisk = unpackedOnDisk(dest);
  EXPECT_EQ(sorted(unpacked.files), sorted(onDisk.files));
  EXPECT_EQ(sorted(unpacked.folders), sorted(onDisk.folders));
  EXPECT_EQ(unpacked.bytes, onDisk.bytes);
  for (size_t i = 0; i < unpacked.folders.size(); ++i) {
    const std::string parent = fs::path(unpacked.folders[i]).parent_path().string();
    if (parent.empty()) continue;
    const auto at = std::find(unpacked.folders.begin(), unpacked.folders.end(), parent);
    EXPECT_LT(at - unpacked.folders.begin(), std::ptrdiff_t(i)) << unpacked.folders[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, UnpackedRecord,
                         testing::Values("tree-python", "tree-7z", "separators", "shared-names", "damaged-deflate",
                                         "file-then-folder"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Once the entry of over 4 GiB has 64 MiB on disk, a stop ends the run
// between two buffers: false, no box, and a record of the partial file.
TEST_F(ZipExtract, AStopEndsTheExtractionWithoutABox) {
  const std::string dest = freshFolder("stopped");
  std::atomic<bool> stop{false};
  std::thread stopper([&stop, big = dest + "\\zeros.bin"] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::error_code error;
    while (fs::file_size(big, error) < (64u << 20) || error) {
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
  });
  UnpackedFiles unpacked;
  const bool extracted = extractZip(largeFixture("zip64-entry.zip"), dest, ExtractProgress(), {&stop, &unpacked});
  stopper.join();
  EXPECT_FALSE(extracted);
  EXPECT_TRUE(boxes.boxes().empty()) << testing::PrintToString(boxes.boxes());
  const std::uint64_t written = fs::file_size(dest + "\\zeros.bin");
  EXPECT_GE(written, 64u << 20);
  EXPECT_LT(written, bigEntryBytes);
  const UnpackedFiles onDisk = unpackedOnDisk(dest);
  EXPECT_EQ(sorted(unpacked.files), sorted(onDisk.files));
  EXPECT_EQ(unpacked.bytes, onDisk.bytes);
  EXPECT_NE(std::find(unpacked.files.begin(), unpacked.files.end(), "zeros.bin"), unpacked.files.end());
  fs::remove_all(dest);
}

// Offsets and sizes past 32 bits, which do not depend on the number of
// writers: only the run with eight writers takes them (tests/CMakeLists.txt).
using LargeArchive = ZipExtract;

TEST_F(LargeArchive, Zip64EntryOver4GiB) {
  std::string dest = freshFolder("zip64-entry");
  EXPECT_TRUE(extractZip(largeFixture("zip64-entry.zip"), dest));
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(fs::file_size(dest + "\\zeros.bin"), bigEntryBytes);
  EXPECT_TRUE(isAllZeros(dest + "\\zeros.bin", bigEntryBytes));
  EXPECT_EQ(readBytes(dest + "\\after.txt"), "after the big entry\n");
  fs::remove_all(dest);
}

TEST_F(LargeArchive, ArchiveOver2GiB) {
  std::string dest = freshFolder("big-archive");
  EXPECT_TRUE(extractZip(largeFixture("big-archive.zip"), dest));
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(fs::file_size(dest + "\\stored.bin"), bigArchiveBytes);
  EXPECT_EQ(readBytes(dest + "\\tail.txt"), "the entry past 2 GiB\n");
  fs::remove_all(dest);
}

}  // namespace
