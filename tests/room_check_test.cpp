// The install run's look at the archive's tail before its body, with the
// real Downloader against the scripted server, archives made by real tools
// and a 1 MiB volume (tests/small_volumes.sh) for those that do not fit.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "download_outcomes.h"
#include "room_check.h"
#include "test_environment.h"
#include "zip_directory.h"

namespace {

using Kind = DownloadOutcome::Kind;

std::string servedFile(const std::string& name) { return readFileBytes(testSetting("MARLOWVANE_TEST_WWW") + "\\files\\" + name); }

// The scripted server's file service under a token of its own; see
// tests/server/scripted_server.py for the query.
std::string scriptedFile(const std::string& token, const std::string& query) {
  return serverUrl("/serve/" + token + "?" + query, "MARLOWVANE_TEST_SCRIPTED_PORT");
}

std::vector<std::string> logLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in{std::filesystem::path(path)};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What the scripted server saw of each request for a token: its Range and If-Range.
std::vector<std::string> requestsFor(const std::string& token) {
  return logLines(testSetting("MARLOWVANE_TEST_SCRIPTED_LOG") + "\\" + token + ".log");
}

// What it sent for each: "STATUS BYTES".
std::vector<std::string> responsesFor(const std::string& token) {
  return logLines(testSetting("MARLOWVANE_TEST_SCRIPTED_LOG") + "\\" + token + ".sent.log");
}

std::string request(const std::string& range = "-", const std::string& ifRange = "-") {
  return "range=" + range + " if-range=" + ifRange;
}

// The first request: the archive's last bytes, its end record and what may come before it.
std::string tailRequest(const std::string& ifRange = "-") { return request("bytes=-65577", ifRange); }

std::string etagOf(const std::string& token) { return "\"" + token + "-v1\""; }

std::uint64_t freeBytes(const std::string& folder) {
  ULARGE_INTEGER available = {};
  return GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr) ? available.QuadPart : 0;
}

class RoomCheck : public ::testing::Test {
 protected:
  RoomCheck() { downloader.setRetryWaitUnit(20); }

  std::optional<DownloadOutcome> check(const std::string& url, const std::string& into, const StopToken& stop = {}) {
    return checkRoomForInstall(downloader, url, layoutOf(into), stop, {}).refused;
  }

  // A folder on the 1 MiB volume, made as the install run makes it.
  static std::string smallFolder(const std::string& name) {
    const std::string path = testSetting("MARLOWVANE_TEST_SMALL_VOLUME") + "\\" + name;
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
  }

  Downloader downloader;
  std::string folder = freshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

}  // namespace

// The archive of a few KiB unpacks to 3 MiB.
TEST_F(RoomCheck, AnArchiveWhoseUnpackingCannotFitEndsTheRunBeforeItsBody) {
  const std::string into = smallFolder("unpacks-too-big");
  const std::uint64_t archiveSize = servedFile("unpacks-to-3m.zip").size();
  const std::optional<DownloadOutcome> refused = check(scriptedFile("unpacks-too-big", "file=unpacks-to-3m.zip"), into);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, Kind::NoRoom) << *refused;
  EXPECT_EQ(refused->bytesNeeded, archiveSize + 3 * 1048576);
  EXPECT_EQ(refused->bytesFree, freeBytes(into));
  EXPECT_EQ(requestsFor("unpacks-too-big"), std::vector<std::string>{tailRequest()});
  EXPECT_EQ(responsesFor("unpacks-too-big"), std::vector<std::string>{"206 " + std::to_string(archiveSize)});
  EXPECT_TRUE(std::filesystem::is_empty(into)) << "nothing written";
  std::filesystem::remove_all(into);
}

// A server that gives no ranges sends the whole file, which says nothing
// of the unpacking; the download right after the look writes it.
TEST_F(RoomCheck, AServerWithoutRangesSendsTheArchiveOnceAndItComes) {
  const std::string into = smallFolder("unpacks-too-big-no-ranges");
  const std::string served = servedFile("unpacks-to-3m.zip");
  const std::string url = scriptedFile("unpacks-too-big-no-ranges", "file=unpacks-to-3m.zip&ranges=ignore");
  EXPECT_FALSE(check(url, into));
  const DownloadOutcome outcome = downloadInto(downloader, url, into);
  EXPECT_EQ(outcome.kind, Kind::Complete) << outcome;
  EXPECT_EQ(responsesFor("unpacks-too-big-no-ranges"), std::vector<std::string>{"200 " + std::to_string(served.size())});
  EXPECT_EQ(readFileBytes(into + "\\Marlowvane.zip"), served);
  std::filesystem::remove_all(into);
}

TEST_F(RoomCheck, AnArchiveWhoseUnpackingFitsIsFetchedAfterItsTail) {
  const std::string url = scriptedFile("unpacks-fits", "file=unpacks-to-3m.zip");
  EXPECT_FALSE(check(url, folder));
  ASSERT_EQ(downloadInto(downloader, url, folder).kind, Kind::Complete);
  EXPECT_EQ(requestsFor("unpacks-fits"), (std::vector<std::string>{tailRequest(), request()}));
  EXPECT_EQ(readFileBytes(folder + "\\Marlowvane.zip"), servedFile("unpacks-to-3m.zip"));
}

// An archive of thousands of entries (tests/fixtures/make-tail-fixtures):
// its directory starts before the last 64 KiB, and is asked for from there,
// of the same file as the tail.
TEST_F(RoomCheck, ADirectoryThatStartsBeforeTheTailIsReadInASecondRange) {
  const std::string fixture = testSetting("MARLOWVANE_TEST_FIXTURES") + "\\tail\\many-entries";
  const std::string archive = readFileBytes(fixture + ".zip");
  writeFileBytes(testSetting("MARLOWVANE_TEST_WWW") + "\\files\\room-many-entries.zip", archive);
  const ZipDirectoryReading first =
      readZipDirectory(std::string_view(archive).substr(archive.size() - zipTailBytes), archive.size());
  ASSERT_EQ(first.result, ZipDirectoryReading::Result::NeedsMore);
  const std::string secondRange = "bytes=" + std::to_string(first.neededFrom) + "-" + std::to_string(archive.size() - 1);
  const std::uint64_t unpacked = std::stoull(readFileBytes(fixture + ".unpacked"));

  const std::string into = smallFolder("many-entries");
  const std::optional<DownloadOutcome> refused =
      check(scriptedFile("many-entries-small", "file=room-many-entries.zip"), into);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, Kind::NoRoom) << *refused;
  EXPECT_EQ(refused->bytesNeeded, archive.size() + unpacked);
  EXPECT_EQ(requestsFor("many-entries-small"),
            (std::vector<std::string>{tailRequest(), request(secondRange, etagOf("many-entries-small"))}));
  EXPECT_TRUE(std::filesystem::is_empty(into));
  std::filesystem::remove_all(into);

  EXPECT_FALSE(check(scriptedFile("many-entries", "file=room-many-entries.zip"), folder)) << "it fits elsewhere";
  EXPECT_EQ(requestsFor("many-entries"), (std::vector<std::string>{tailRequest(), request(secondRange, etagOf("many-entries"))}));
}

// What the download would continue is checked for the room the rest needs,
// its tail asked by offsets from the size the record knows, so that a server
// that answers no suffix range sends no byte of it again; a whole archive
// kept is only asked whether it changed, by the download.
TEST_F(RoomCheck, AKeptArchiveIsLookedAtAsTheDownloadWouldContinueIt) {
  const std::string served = servedFile("unpacks-to-3m.zip");
  const std::string lastByte = std::to_string(served.size() - 1);
  const std::vector<std::pair<std::string, std::string>> servers = {
      {"kept", "file=unpacks-to-3m.zip"}, {"kept-no-suffix", "file=unpacks-to-3m.zip&ranges=nosuffix"}};
  for (const auto& [token, query] : servers) {
    SCOPED_TRACE(query);
    const std::string url = scriptedFile(token, query);
    const std::string into = freshFolder(token);
    writeFileBytes(into + "\\Marlowvane.zip", served.substr(0, 1000));
    writeFileBytes(into + "\\Marlowvane.zip.resume", "Marlowvane download resume record\nlink=" + url + "&dl=1\nsize=" +
                                                         std::to_string(served.size()) + "\nvalidator=" + etagOf(token) + "\n");
    const TailCheck looked = checkRoomForInstall(downloader, url, layoutOf(into), {}, {});
    EXPECT_FALSE(looked.refused);
    EXPECT_TRUE(looked.directory) << "the directory is read before the rest of the body";
    EXPECT_EQ(requestsFor(token), std::vector<std::string>{request("bytes=0-" + lastByte, etagOf(token))});
    ASSERT_EQ(downloadInto(downloader, url, into).kind, Kind::Complete);
    EXPECT_EQ(requestsFor(token).back(), request("bytes=1000-", etagOf(token)));
    EXPECT_EQ(responsesFor(token).back(), "206 " + std::to_string(served.size() - 1000));
    EXPECT_EQ(readFileBytes(into + "\\Marlowvane.zip"), served);

    EXPECT_FALSE(check(url, into));
    EXPECT_EQ(requestsFor(token).size(), 2u) << "no tail of a whole archive kept";
    EXPECT_EQ(downloadInto(downloader, url, into).kind, Kind::Unchanged);
  }
}

// A 404 goes on to the download, which keeps its body as ever; what waiting
// did not mend, or what no wait can, ends the run here.
TEST_F(RoomCheck, AFailureTheDownloadWouldMeetAgainEndsTheRun) {
  const std::optional<DownloadOutcome> peer = check(serverUrl("/files/small.bin", "MARLOWVANE_TEST_UNTRUSTED_PORT"), folder);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->kind, Kind::PeerRefused) << *peer;

  std::string busy = "503";
  for (int i = 0; i < 60; ++i) busy += ",503";
  const std::optional<DownloadOutcome> unavailable = check(scriptedFile("tail-busy", "status=" + busy), folder);
  ASSERT_TRUE(unavailable);
  EXPECT_EQ(unavailable->kind, Kind::HttpStatus) << *unavailable;
  EXPECT_EQ(unavailable->httpStatus, 503);
  EXPECT_TRUE(unavailable->gaveUp);

  EXPECT_FALSE(check(scriptedFile("tail-not-found", "status=404"), folder));
  EXPECT_EQ(requestsFor("tail-not-found").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(folder + "\\Marlowvane.zip")) << "the look writes nothing";
}

TEST_F(RoomCheck, AStopEndsTheRun) {
  StopSource stop;
  stop.requestStop();
  const std::optional<DownloadOutcome> stopped = check(scriptedFile("tail-stopped", "file=small.bin"), folder, stop.token());
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->kind, Kind::Stopped);
  EXPECT_TRUE(requestsFor("tail-stopped").empty());
}

// What ends in no ZIP directory, an error page say, would fail every run's
// unpacking: a later run fetches it again.
TEST_F(RoomCheck, OnlyAnArchiveThatEndsInAZipDirectoryIsKeptForALaterRun) {
  const struct {
    const char* token;
    const char* file;
    bool recordKept;
    std::vector<std::string> secondRunResponses;
  } cases[] = {
      {"forget-zip", "unpacks-to-3m.zip", true, {"304 0"}},
      {"forget-not-a-zip", "random-3m.bin", false, {"206 65577", "200 3145728"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    const std::string url = scriptedFile(c.token, std::string("file=") + c.file);
    const std::string into = freshFolder(c.token);
    const InstallLayout layout = layoutOf(into);
    ASSERT_FALSE(check(url, into));
    ASSERT_EQ(downloadInto(downloader, url, into).kind, Kind::Complete);
    forgetUnlessZip(layout);
    EXPECT_EQ(std::filesystem::exists(layout.resumeRecord()), c.recordKept);
    const size_t firstRun = responsesFor(c.token).size();

    Downloader next;
    ASSERT_FALSE(checkRoomForInstall(next, url, layout, {}, {}).refused);
    const DownloadOutcome outcome = downloadInto(next, url, into);
    EXPECT_EQ(outcome.result(), DownloadResult::Success) << outcome;
    const std::vector<std::string> responses = responsesFor(c.token);
    EXPECT_EQ(std::vector<std::string>(responses.begin() + firstRun, responses.end()), c.secondRunResponses);
    EXPECT_EQ(readFileBytes(into + "\\Marlowvane.zip") == servedFile(c.file), true);
  }
}
