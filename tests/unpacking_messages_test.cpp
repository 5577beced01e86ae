// The unpacking's messages: what the installer shows for the outcomes of real
// extractions of the fixtures (tests/fixtures/make-zip-fixtures and
// make-tail-fixtures), box by box, with their exact texts.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "messages.h"
#include "narrow_path.h"
#include "test_environment.h"
#include "zip_extract.h"

namespace fs = std::filesystem;

// Stands outside the unnamed namespace, like PrintTo below, because comparing two vectors looks
// the operator up in the namespace of Box itself.
bool operator==(const Box& a, const Box& b) { return a.text == b.text && a.caption == b.caption && a.style == b.style; }

void PrintTo(const Box& box, std::ostream* out) { *out << box.caption << " (" << box.style << "): " << box.text; }

namespace {

// The list of cases below calls this while gtest registers the tests, before the first one runs,
// so the setting has to be there by then.
std::string fixture(const std::string& name) { return testSetting("MARLOWVANE_TEST_FIXTURES") + "\\zip\\" + name; }

std::string tailFixture(const std::string& name) { return testSetting("MARLOWVANE_TEST_FIXTURES") + "\\tail\\" + name; }

// The icon is the whole style: MB_OK is 0, so such a box has a single OK button.
Box errorBox(const std::string& text) { return {text, "Error", MB_ICONERROR}; }

// Runs a real extraction and turns its outcome into boxes. They come back as values, which is what
// lets a test compare them without a window to close.
std::vector<Box> unpackingBoxesOf(const std::string& archive, const std::string& folder) {
  const fs::path archivePath = pathFromNarrow(archive), folderPath = pathFromNarrow(folder);
  return unpackingBoxes(extractZip(archivePath, folderPath), archivePath, folderPath);
}

// Searching backwards from position 0 can match at the very start and nowhere else.
bool startsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// The text for 25 damaged files: broken-00 to broken-19 are named, and the remaining five are just
// counted, which keeps the box from outgrowing the screen.
std::string manyDamagedText() {
  std::string text = "Some files could not be extracted:";
  for (int i = 0; i < 20; ++i) {
    text += "\nbroken-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".txt: data damaged (CRC)";
  }
  return text + "\n... and 5 more";
}

struct BoxCase {
  std::string archive;
  // One text for each box, in the order shown; an empty list means that no box may appear.
  std::vector<std::string> texts;
};

void PrintTo(const BoxCase& c, std::ostream* out) { *out << c.archive; }

class UnpackingBoxes : public testing::TestWithParam<BoxCase> {};

TEST_P(UnpackingBoxes, TellWhatWentWrongInTheOrderItHappened) {
  std::vector<Box> expected;
  for (const std::string& text : GetParam().texts) expected.push_back(errorBox(text));
  // Comparing whole vectors checks the number of boxes and their order as well as the texts.
  EXPECT_EQ(unpackingBoxesOf(GetParam().archive, freshFolder("messages")), expected);
}

// An archive that unpacks completely gives no box. Failures of single files share one box with a
// line for each, while an archive that cannot be read gets one sentence of its own. The name with
// a NUL byte is expected with a backslash and a zero, two visible characters, since a real NUL
// would end the text of a message box there.
INSTANTIATE_TEST_SUITE_P(
    Archives, UnpackingBoxes,
    testing::Values(
        BoxCase{fixture("tree-infozip.zip"), {}},
        BoxCase{fixture("damaged-deflate.zip"), {"Some files could not be extracted:\ndamaged.txt: data damaged"}},
        BoxCase{fixture("damaged-stored.zip"), {"Some files could not be extracted:\nnoise.bin: data damaged (CRC)"}},
        BoxCase{fixture("many-damaged.zip"), {manyDamagedText()}},
        BoxCase{fixture("cut-short.zip"), {"Some files could not be extracted:\nshort.txt: cut short"}},
        BoxCase{fixture("methods.zip"),
                {"Some files could not be extracted:\nbzip2.txt: compressed with bzip2 (method 12)"
                 "\ndeflate64.txt: compressed with Deflate64 (method 9)\nlzma.txt: compressed with LZMA (method 14)"
                 "\nppmd.txt: compressed with PPMd (method 98)\nzstd.txt: compressed with Zstandard (method 93)"}},
        BoxCase{fixture("encrypted.zip"),
                {"Some files could not be extracted:\nsecret.txt: encrypted\nflagged.txt: encrypted"}},
        BoxCase{fixture("bad-utf8.zip"), {"Some files could not be extracted:\nbad-?(.txt: name is not valid UTF-8"}},
        BoxCase{fixture("unusable-names.zip"),
                {"Some files could not be extracted:\n\"\": empty name\ncut-\\0-here.txt: name holds a NUL byte"}},
        BoxCase{fixture("oversize.zip"),
                {"Some files could not be extracted:\nover-deflated.txt: more data than declared"
                 "\nover-stored.bin: more data than declared"}},
        BoxCase{fixture("not-a-zip.html"), {"Failed to open ZIP: " + fixture("not-a-zip.html")}},
        BoxCase{tailFixture("broken-central.zip"), {"ZIP file is corrupted"}},
        BoxCase{tailFixture("short-central.zip"),
                {"ZIP file is corrupted: its central directory holds 3 entries, its end record declares 4."}},
        BoxCase{tailFixture("long-central.zip"),
                {"ZIP file is corrupted: its central directory holds 3 entries, its end record declares 2."}}));

TEST(UnpackingMessages, AFileThatCannotBeOpenedIsNamedWithTheSystemsReason) {
  const std::string folder = freshFolder("messages-blocked");
  // A folder bearing the file's name blocks it: Windows refuses to open a folder as a file to
  // write and answers access denied. The archive's other files are unpacked and go unmentioned.
  std::filesystem::create_directories(folder + "\\last.txt");
  EXPECT_EQ(
      unpackingBoxesOf(fixture("intact.zip"), folder),
      std::vector<Box>{errorBox("Some files could not be extracted:\nlast.txt: could not be written: Access denied.")});
}

// fixtures/zip/full-disk/first.txt links to /dev/full.
TEST(UnpackingMessages, AFullDiskIsNotEnoughSpace) {
  // Unpacks into the fixture's own folder and not a fresh one, because the link has to be there
  // beforehand. Writing to /dev/full fails as a full disk does, and the message gives that reason
  // without the words used for other write errors.
  EXPECT_EQ(unpackingBoxesOf(fixture("intact.zip"), fixture("full-disk")),
            std::vector<Box>{errorBox("Some files could not be extracted:\nfirst.txt: not enough space")});
}

TEST(UnpackingMessages, FoldersThatCannotBeCreatedComeFirst) {
  const std::string folder = freshFolder("messages-no-folder");
  // The archive needs a folder of this name for slash/sub/file.txt, and a file in its place makes
  // creating that folder fail.
  writeFileBytes(folder + "\\slash", "a file where a folder should be");
  const std::vector<Box> boxes = unpackingBoxesOf(fixture("separators.zip"), folder);
  // Stops the test if the number is wrong, since the lines below index into the vector.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].caption, "Error");
  EXPECT_TRUE(startsWith(boxes[0].text, "Failed to create directory when extracting zip:\n")) << boxes[0].text;
  EXPECT_EQ(boxes[1],
            errorBox("Some files could not be extracted:\nslash/sub/file.txt: could not be written: Path not found."));
}

TEST(UnpackingMessages, ADestinationThatIsAFileIsTheFirstFolderThatCannotBeCreated) {
  const std::string folder = freshFolder("messages-dest-is-file") + "\\game";
  writeFileBytes(folder, "a file where the folder should be");
  const std::vector<Box> boxes = unpackingBoxesOf(fixture("intact.zip"), folder);
  // One box for the destination, three for folders refused during the extraction and one that
  // lists the three files: 1 + 3 + 1.
  ASSERT_EQ(boxes.size(), 5u);
  EXPECT_TRUE(startsWith(boxes[0].text, "Failed to create directory:\n")) << boxes[0].text;
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(startsWith(boxes[i].text, "Failed to create directory when extracting zip:\n")) << boxes[i].text;
  }
  for (const Box& box : boxes) EXPECT_EQ(box.style, UINT(MB_ICONERROR));
  // The files share the last box and stand in it in the archive's order, after the boxes about
  // folders.
  EXPECT_EQ(boxes[4], errorBox("Some files could not be extracted:\nfirst.txt: could not be written: Path not found."
                               "\ndamaged.txt: could not be written: Path not found."
                               "\nlast.txt: could not be written: Path not found."));
}

TEST(UnpackingMessages, NoRoomSaysWhatIsNeededAndFree) {
  const std::string folder = freshFolder("messages-declared-overflow") + "\\game";
  const std::vector<Box> boxes = unpackingBoxesOf(fixture("declared-overflow.zip"), folder);
  ASSERT_EQ(boxes.size(), 1u);
  // Just the start is compared, because the free space named further on depends on the disk the
  // test runs on.
  EXPECT_TRUE(
      startsWith(boxes[0].text, "Not enough free space to unpack the archive into:\n" + folder + "\nSpace needed: "))
      << boxes[0].text;
  // This is 2^64 - 1, the largest 64-bit number. A sum of declared sizes that wrapped round would
  // come out small and seem to fit.
  EXPECT_NE(boxes[0].text.find("(18446744073709551615 bytes)"), std::string::npos) << boxes[0].text;

  // An outcome made by hand fixes the free space, so here the whole text can be compared. No
  // extraction runs, and the paths serve the wording alone.
  ExtractOutcome outcome;
  outcome.kind = ExtractOutcome::Kind::NoRoom;
  // A shift by 20 multiplies by 1048576, so this is 25165824 bytes, shown as 24.0 MB.
  outcome.bytesNeeded = 24 << 20;
  outcome.bytesFree = 16 << 20;
  EXPECT_EQ(unpackingBoxes(outcome, L"Z:\\game.zip", L"Z:\\games\\Marlowvane"),
            std::vector<Box>{errorBox("Not enough free space to unpack the archive into:\nZ:\\games\\Marlowvane"
                                      "\nSpace needed: 24.0 MB (25165824 bytes)\nSpace free: 16.0 MB (16777216 bytes)"
                                      "\nFree some space or choose another folder.")});
}

// What the user stopped is no failure: only the folders that could not be
// created, which a run told of as they came.
TEST(UnpackingMessages, AStoppedUnpackingTellsOnlyOfTheFolders) {
  ExtractOutcome outcome;
  outcome.kind = ExtractOutcome::Kind::Stopped;
  // The flag chooses the wording: true stands for the destination folder, false for a folder
  // needed while extracting.
  outcome.notices = {{true, "no folder"}, {false, "no subfolder"}};
  // A failed file is put in so that its absence from the expected boxes means something: after a
  // stop the list of files is left out.
  outcome.failed = {{L"first.txt", EntryFailure::notWritten, 8, ERROR_PATH_NOT_FOUND}};
  EXPECT_EQ(unpackingBoxes(outcome, L"Z:\\game.zip", L"Z:\\game"),
            (std::vector<Box>{errorBox("Failed to create directory:\nno folder"),
                              errorBox("Failed to create directory when extracting zip:\nno subfolder")}));
}

}  // namespace
