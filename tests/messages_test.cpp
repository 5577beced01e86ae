// The download's boxes as the installer words them from what the Downloader
// and the install run's look at the archive's tail returned.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "messages.h"
#include "test_environment.h"

namespace {

using Kind = DownloadOutcome::Kind;

// Starts with a line break because it is appended straight after a path. The box for a denied file
// and the one for a denied folder must both end with exactly this text.
const std::string adminRightsNotice =
    "\nThis usually happens when you try to install Marlowvane into folders that require admin rights, "
    "but you didn't select the admin installer during the download. "
    "Please make sure you have the correct installer and download it again if necessary.";

// Shared by the two proxy failures, the one that refused and the one that could not be reached.
// Other failed transfers must not carry it.
const std::string proxyAdvice = "\nCheck the proxy settings, or ask your network administrator.";

// These two paths are just text to be quoted in the boxes; no test here creates them. The one test
// that touches the disk works in a folder of its own.
const std::string folder = "C:\\Games\\Marlowvane";
const std::string archive = folder + "\\Marlowvane.zip";

// Sets the kind and leaves the other members at their defaults, so a test fills in just the
// details that its kind's wording needs.
DownloadOutcome outcomeOf(Kind kind) {
  DownloadOutcome outcome;
  outcome.kind = kind;
  return outcome;
}

// Compares the whole text, so a lost line break or a changed space fails too. The style must equal
// the error icon alone, with no further flag added. The cast matches the signedness of the two
// sides, since MB_ICONERROR is a signed constant.
void expectFatalError(const Box& box, const std::string& text) {
  EXPECT_EQ(box.text, text);
  EXPECT_EQ(box.caption, "FATAL ERROR");
  EXPECT_EQ(box.style, static_cast<UINT>(MB_ICONERROR));
}

}  // namespace

TEST(DownloadMessages, WordEveryFailureOfTheDownload) {
  // Two outcomes of the same kind: fileError alone decides between the permission text with its
  // notice and the plain reason.
  DownloadOutcome denied = outcomeOf(Kind::FileNotCreated);
  denied.fileError = EACCES;
  DownloadOutcome missing = outcomeOf(Kind::FileNotCreated);
  missing.fileError = ENOENT;
  DownloadOutcome noRoom = outcomeOf(Kind::NoRoom);
  // 3145728 is 3 * 1024 * 1024, shown as 3.0 MB. The 1000 bytes free stay below 1024 and so get no
  // unit.
  noRoom.bytesNeeded = 3145728;
  noRoom.bytesFree = 1000;
  // The volume filled up under a body of no announced length.
  DownloadOutcome filledUp = outcomeOf(Kind::NoRoom);
  // bytesNeeded keeps its default here, and the box has to say that the size is not known instead
  // of printing a number.
  filledUp.bytesFree = 0;
  DownloadOutcome refused = outcomeOf(Kind::ProxyRefused);
  refused.proxy = "127.0.0.1:3128";
  refused.httpStatus = 407;
  DownloadOutcome unreachable = outcomeOf(Kind::ProxyUnreachable);
  unreachable.proxy = "proxy.example:8080";
  // The transfer's own text is filled in, yet the expected box leaves it out: the proxy's address
  // and the advice take its place.
  unreachable.transferText = "Couldn't connect to server";
  DownloadOutcome status = outcomeOf(Kind::HttpStatus);
  status.httpStatus = 404;
  DownloadOutcome callback = outcomeOf(Kind::CallbackFailed);
  // The text for this kind comes from failureText, while a failed transfer and a refused peer are
  // worded from transferText.
  callback.failureText = "Out of memory";
  DownloadOutcome transfer = outcomeOf(Kind::TransferFailed);
  transfer.transferText = "Failure when receiving data from the peer";
  DownloadOutcome peer = outcomeOf(Kind::PeerRefused);
  peer.transferText = "SSL peer certificate or SSH remote key was not OK";
  // Failures of the file name the archive, failures of space name its folder. The reason for
  // ENOENT is taken from strerror at run time, so the row follows the C runtime's own wording.
  const std::pair<DownloadOutcome, std::string> cases[] = {
      {outcomeOf(Kind::NoCurlHandle), "Failed to initialize CURL"},
      {denied, "Permission denied while accessing file:\n" + archive + adminRightsNotice},
      {missing, "Failed to create file:\n" + archive + "\nReason: " + std::strerror(ENOENT)},
      {noRoom, "Not enough free space to download Marlowvane into:\n" + folder +
                   "\nSpace needed: 3.0 MB (3145728 bytes)\nSpace free: 1000 bytes\nFree some space or choose another folder."},
      {filledUp, "Not enough free space to download Marlowvane into:\n" + folder +
                     "\nSpace needed: not known (the server did not tell the download's size)\nSpace free: 0 bytes"
                     "\nFree some space or choose another folder."},
      {refused, "Download failed: the proxy 127.0.0.1:3128 refused the connection (HTTP 407)." + proxyAdvice},
      {unreachable, "Download failed: the proxy proxy.example:8080 could not be reached." + proxyAdvice},
      {status, "HTTP error: 404"},
      {callback, "Download failed: Out of memory"},
      {transfer, "Download failed: Failure when receiving data from the peer"},
      {peer, "Download failed: SSL peer certificate or SSH remote key was not OK"},
  };
  for (const auto& [outcome, text] : cases) {
    // The checks sit in a shared helper and would report the helper's line; the trace tells which
    // row failed.
    SCOPED_TRACE(text);
    expectFatalError(downloadFailureBox(outcome, folder, archive), text);
  }
}

TEST(DownloadMessages, TellThatTheInstallDoesNotFit) {
  DownloadOutcome noRoom = outcomeOf(Kind::NoRoom);
  // 5 * 1024^3, a number that does not fit into 32 bits, so a count cut short on its way into the
  // text would show. 1536 / 1024 gives the 1.5 KB.
  noRoom.bytesNeeded = 5368709120;
  noRoom.bytesFree = 1536;
  expectFatalError(installNoRoomBox(noRoom, folder),
                   "Not enough free space to install Marlowvane into:\n" + folder +
                       "\nSpace needed: 5.0 GB (5368709120 bytes)\nSpace free: 1.5 KB (1536 bytes)"
                       "\nFree some space or choose another folder.");
}

TEST(DownloadMessages, TellWhyTheFolderCouldNotBeMade) {
  const std::string base = freshFolder("folder-messages");
  // A plain file in the place of a parent folder makes the creation fail whatever rights the
  // account has, so the test gets a real system error without changing permissions.
  writeFileBytes(base + "\\plain-file", "not a folder");
  const std::string blocked = base + "\\plain-file\\Marlowvane";
  std::error_code failure;
  // This overload reports through the error code instead of throwing, which lets the test build
  // the exception itself from the real failure.
  std::filesystem::create_directories(std::filesystem::path(blocked), failure);
  ASSERT_TRUE(failure) << "a file stands where the folder would go";
  const std::filesystem::filesystem_error error("cannot create directories", std::filesystem::path(blocked), failure);
  expectFatalError(folderNotCreatedBox(blocked, error),
                   "Failed to create directory:\n" + blocked + "\nReason: " + error.what());

  // Made by hand, as a folder that is really denied would depend on the account running the test.
  // The code alone must switch the box to the permission text, which leaves out what().
  const std::filesystem::filesystem_error denied("cannot create directories", std::filesystem::path(folder),
                                                 std::make_error_code(std::errc::permission_denied));
  expectFatalError(folderNotCreatedBox(folder, denied),
                   "Permission denied while creating directory:\n" + folder + adminRightsNotice);

  // An exception that is not a filesystem_error carries no error code to judge, so the box can
  // quote just its what().
  expectFatalError(folderFailureBox(folder, std::runtime_error("the disk is gone")),
                   "Unexpected error while creating directory:\n" + folder + "\nReason: the disk is gone");
}

TEST(DownloadMessages, SayWhereTheArchiveCameOnStandardOutput) {
  EXPECT_EQ(downloadedLine(archive), "\nDownload successful: " + archive + "\n");
}

TEST(SizeText, ShowsTheLargestUnitBelowTheSizeAndTheExactBytes) {
  // The rows sit on the borders: 1023 still has no unit, 1024 is the first KB. The largest 64-bit
  // value, about 2^64 / 2^40 = 2^24, stays in TB as 16777216.0, while the exact count beside it
  // keeps its last digit.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},
      {1023, "1023 bytes"},
      {1024, "1.0 KB (1024 bytes)"},
      {1536, "1.5 KB (1536 bytes)"},
      {3145728, "3.0 MB (3145728 bytes)"},
      {5368709120, "5.0 GB (5368709120 bytes)"},
      {~std::uint64_t(0), "16777216.0 TB (18446744073709551615 bytes)"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(sizeText(bytes), text) << bytes;
}
