/*
 * Downloads from local servers under chosen proxy settings and checks which way each request went.
 * A case puts its settings into the registry or the environment through a scoped object, marks the
 * end of a proxy's log, downloads, and then compares the outcome, the archive and what the log
 * gained. The scoped objects must exist before the download and restore the former state when they
 * go. Registry and logs outlive a test, so cases run one after another. The last tests replace
 * WinHTTP functions in this executable's import table to count sessions and lookups.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <winhttp.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "archive_download.h"
#include "download_outcomes.h"
#include "test_environment.h"

namespace {

// The key below HKEY_CURRENT_USER and the value in it; reading and writing must use the same pair,
// or the restore would miss what was changed.
const char* const connectionsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const char* const connectionSettingsValue = "DefaultConnectionSettings";

// Bits of one DWORD, with the values of WinINet's PROXY_TYPE flags. They are combined with |, so
// Direct | FixedProxy is stored as 3.
enum ConnectionFlags : DWORD { Direct = 1, FixedProxy = 2, ConfigurationScript = 4, AutoDetect = 8 };

// The tests fill this by position: flags, proxy, bypass, script. A text takes effect through its
// flag, so a proxy may be given with Direct alone to check that it is ignored.
struct WindowsProxySettings {
  DWORD flags = Direct;
  std::string proxy;
  std::string bypass;
  std::string script;
};

// Appends the four bytes as they lie in memory, lowest first on Windows: 3 becomes 03 00 00 00.
void appendDword(std::string& blob, DWORD value) { blob.append(reinterpret_cast<const char*>(&value), sizeof value); }

// The length goes first and no null follows, so "a:1" takes 4 + 3 bytes. An empty text is just its
// zero length and still has to be written, because the next text is found by walking past this
// one.
void appendText(std::string& blob, const std::string& text) {
  appendDword(blob, static_cast<DWORD>(text.size()));
  blob += text;
}

// The record in which Windows keeps the user's connection settings, and the
// only place WinHTTP reads them from.
std::string connectionSettingsBlob(const WindowsProxySettings& settings) {
  // Grows with each record this process builds, so two records with the same settings still differ
  // in their bytes.
  static DWORD counter = 0;
  std::string blob;
  appendDword(blob, 0x46);
  appendDword(blob, ++counter);
  appendDword(blob, settings.flags);
  // The three texts have no labels in the record; their order alone tells the proxy from the
  // bypass list and the script.
  appendText(blob, settings.proxy);
  appendText(blob, settings.bypass);
  appendText(blob, settings.script);
  blob.append(32, '\0');
  return blob;
}

// Gives the record as raw bytes, or nullopt when the value does not exist. writeConnectionSettings
// takes the same optional back, and for nullopt removes the value.
std::optional<std::string> readConnectionSettings() {
  char data[4096];
  DWORD size = sizeof data;
  if (RegGetValueA(HKEY_CURRENT_USER, connectionsKey, connectionSettingsValue, RRF_RT_REG_BINARY, nullptr, data, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The call has set size to the number of bytes read. It must be passed on, since the record
  // contains zero bytes and a string built from the pointer alone would end at the first of them.
  return std::string(data, size);
}

// Returns void because ASSERT_EQ leaves the function with a plain return. That is also why the
// constructor and destructor below call it instead of asserting themselves.
void writeConnectionSettings(const std::optional<std::string>& blob) {
  HKEY key = nullptr;
  // Opens the key, or creates it where the user has none yet. The right to set values is enough
  // for deleting one as well.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, connectionsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (blob) {
    // EXPECT rather than ASSERT, so that a failed write still reaches the RegCloseKey below.
    EXPECT_EQ(RegSetValueExA(key, connectionSettingsValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob->data()),
                             static_cast<DWORD>(blob->size())),
              ERROR_SUCCESS);
  } else {
    // The result is not looked at: if the value is already absent, the wanted state is there.
    RegDeleteValueA(key, connectionSettingsValue);
  }
  RegCloseKey(key);
}

// Sets the user's proxy settings while it lives. Every executable of the
// suite shares the prefix, so this test runs alone and puts back what it found.
class UserProxySettings {
 public:
  // The old record is read in the initialiser, before the body overwrites it; the other way round
  // the destructor would restore the test's own settings.
  explicit UserProxySettings(const WindowsProxySettings& settings) : previous(readConnectionSettings()) {
    writeConnectionSettings(connectionSettingsBlob(settings));
  }
  // Runs also when a failed ASSERT returns from the test early, so the next test finds the user's
  // settings again.
  ~UserProxySettings() { writeConnectionSettings(previous); }
  // A copy would restore the settings when it goes, while the first object is still meant to hold
  // them in force.
  UserProxySettings(const UserProxySettings&) = delete;
  UserProxySettings& operator=(const UserProxySettings&) = delete;

 private:
  std::optional<std::string> previous;
};

// Sets a variable of this process while it lives; libcurl reads it there.
class EnvironmentVariable {
 public:
  // Keeps the pointer to the name, not a copy, so the name must outlive the object; the tests pass
  // literals. The old value is fetched before the new one is set.
  EnvironmentVariable(const char* name, const std::string& value) : name(name), previous(currentValue(name)) {
    SetEnvironmentVariableA(name, value.c_str());
  }
  // A null value removes the variable, which is how one that was not set before is put back.
  ~EnvironmentVariable() { SetEnvironmentVariableA(name, previous ? previous->c_str() : nullptr); }
  EnvironmentVariable(const EnvironmentVariable&) = delete;
  EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

 private:
  static std::optional<std::string> currentValue(const char* name) {
    char value[4096];
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    // Zero means that the variable is missing or empty. A length not below the buffer's size is
    // the room the value would need, and the buffer then holds no value to return.
    if (length == 0 || length >= sizeof value) return std::nullopt;
    return std::string(value, length);
  }
  const char* name;
  std::optional<std::string> previous;
};

// What the open proxy logs from its creation on.
class ProxyLog {
 public:
  // Remembers the log's length, so create it right before the download it should watch. Lines from
  // earlier cases lie before that point and are cut off by since().
  ProxyLog() : start(contents().size()) {}
  std::string since() const { return contents().substr(start); }
  // Searches for the request line up to the HTTP version. The text behind the port keeps 8443 from
  // matching a CONNECT to 84430.
  bool sawConnectTo(const std::string& port) const {
    return since().find("CONNECT localhost:" + port + " HTTP/1.1") != std::string::npos;
  }

 private:
  // Reads the file anew on each call, so the answer includes what the proxy has written up to
  // then.
  static std::string contents() { return readFileBytes(testSetting("MARLOWVANE_TEST_PROXY_LOG")); }
  size_t start;
};

std::string loopbackProxy(const char* portSetting) { return "127.0.0.1:" + testSetting(portSetting); }
std::string openProxy() { return loopbackProxy("MARLOWVANE_TEST_PROXY_PORT"); }
std::string scriptUrl(const std::string& name) {
  return "http://localhost:" + testSetting("MARLOWVANE_TEST_PROXY_SCRIPTS_PORT") + "/" + name;
}

// Takes the port number itself, for cases that keep ports in their tables; serverUrl is given the
// name of a setting instead.
std::string originUrl(const std::string& port, const std::string& path) { return "https://localhost:" + port + path; }

std::string servedFile(const std::string& name) { return readFileBytes(testSetting("MARLOWVANE_TEST_WWW") + "\\files\\" + name); }

using Kind = DownloadOutcome::Kind;

class ProxyTest : public ::testing::Test {
 protected:
  // A Downloader of its own each time, so that no connection is reused and
  // every download that goes through the proxy shows in its log; and no
  // archive kept, so that each one fetches the file.
  // Its waits are short: a proxy that cannot be reached is given up within 2.4 s.
  DownloadOutcome download(const std::string& url) {
    Downloader::forgetArchive(layoutOf(folder).resumeRecord());
    Downloader downloader;
    downloader.setRetryWaitUnit(20);
    return downloadInto(downloader, url, folder);
  }
  std::string archive() const { return readFileBytes(folder + "\\Marlowvane.zip"); }

  // Named after the running test, so the tests of this fixture do not find one another's archives.
  std::string folder = freshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  const std::string port = testSetting("MARLOWVANE_TEST_HTTPS_PORT");
};

}  // namespace

TEST_F(ProxyTest, FixedProxyCarriesTheArchiveThroughATunnel) {
  UserProxySettings settings({Direct | FixedProxy, openProxy(), "", ""});
  ProxyLog log;
  ASSERT_EQ(download(serverUrl("/files/random-3m.bin")).kind, Kind::Complete);
  EXPECT_EQ(archive(), servedFile("random-3m.bin"));
  EXPECT_TRUE(log.sawConnectTo(port)) << log.since();
  // The request for the file is encrypted inside the tunnel. A readable GET in the proxy's log
  // would mean that the proxy had been asked to fetch something itself.
  EXPECT_EQ(log.since().find("GET "), std::string::npos) << "nothing but the tunnel goes through the proxy";
}

TEST_F(ProxyTest, GoesThroughTheProxyOnlyWhereTheSettingsSay) {
  const std::string proxied = testSetting("MARLOWVANE_TEST_PROXIED_ORIGIN_PORT");
  const std::string direct = testSetting("MARLOWVANE_TEST_DIRECT_ORIGIN_PORT");
  // Nothing can be fetched through this proxy. In the cases that must go direct, a wrong turn
  // through it would therefore fail the download as well as the log check.
  const std::string deadProxy = loopbackProxy("MARLOWVANE_TEST_DEAD_PROXY_PORT");
  struct Case {
    WindowsProxySettings settings;
    std::string port;
    bool throughProxy;
  };
  // A list uses its https entry, moves on from a dead proxy to the next, and goes direct if it has
  // nothing for https. A bypass entry must fit host and port: "LOCAL*" covers localhost,
  // "localhost:1" does not cover the port used. A script that loads decides before the fixed
  // proxy: on the direct origin it avoids the dead one. If the script is missing, the fixed proxy
  // serves. With detection switched on as well, the script or the fixed proxy named beside it must
  // still be used.
  const Case cases[] = {
      {{Direct | FixedProxy, "https=" + openProxy(), "", ""}, port, true},
      {{Direct | FixedProxy, "http://" + openProxy(), "", ""}, port, true},
      {{Direct | FixedProxy, "http=" + deadProxy + ";https=" + openProxy(), "", ""}, port, true},
      {{Direct | FixedProxy, deadProxy + ";" + openProxy(), "", ""}, port, true},
      {{Direct | FixedProxy, "http=" + deadProxy, "", ""}, port, false},
      {{Direct, deadProxy, "", ""}, port, false},
      {{Direct | FixedProxy, deadProxy, "localhost", ""}, port, false},
      {{Direct | FixedProxy, deadProxy, "<local>", ""}, port, false},
      {{Direct | FixedProxy, deadProxy, "*.example.com;LOCAL*", ""}, port, false},
      {{Direct | FixedProxy, deadProxy, "localhost:" + port, ""}, port, false},
      {{Direct | FixedProxy, openProxy(), "*.example.com;localhost:1", ""}, port, true},
      {{Direct | ConfigurationScript, "", "", scriptUrl("by-port.pac")}, proxied, true},
      {{Direct | ConfigurationScript, "", "", scriptUrl("by-port.pac")}, direct, false},
      {{Direct | ConfigurationScript | FixedProxy, deadProxy, "", scriptUrl("by-port.pac")}, direct, false},
      {{Direct | ConfigurationScript | FixedProxy, openProxy(), "", scriptUrl("missing.pac")}, port, true},
      {{Direct | AutoDetect | ConfigurationScript, "", "", scriptUrl("by-port.pac")}, proxied, true},
      {{Direct | AutoDetect | FixedProxy, openProxy(), "", ""}, port, true},
  };
  for (const Case& c : cases) {
    const std::string context = c.settings.proxy + " / " + c.settings.bypass + " / " + c.settings.script + " / " + c.port;
    // Made anew in each round and gone at its end, so no case inherits settings from the one
    // before.
    UserProxySettings settings(c.settings);
    ProxyLog log;
    EXPECT_EQ(download(originUrl(c.port, "/files/small.bin")).kind, Kind::Complete) << context;
    EXPECT_EQ(archive(), servedFile("small.bin")) << context;
    // Compared in both directions: a direct download must leave no CONNECT to this port, not
    // merely succeed.
    EXPECT_EQ(log.sawConnectTo(c.port), c.throughProxy) << context << "\n" << log.since();
  }
}

TEST_F(ProxyTest, RedirectsToAnotherOriginChooseTheProxyAgain) {
  const std::string proxied = testSetting("MARLOWVANE_TEST_PROXIED_ORIGIN_PORT");
  const std::string direct = testSetting("MARLOWVANE_TEST_DIRECT_ORIGIN_PORT");
  UserProxySettings settings({Direct | ConfigurationScript, "", "", scriptUrl("by-port.pac")});
  // (where the redirect starts, where it ends; the script sends only the proxied origin through the proxy)
  const std::pair<std::string, std::string> cases[] = {{proxied, direct}, {direct, proxied}};
  for (const auto& [from, to] : cases) {
    ProxyLog log;
    EXPECT_EQ(download(originUrl(from, "/redirect/to-other-origin")).kind, Kind::Complete) << from;
    EXPECT_EQ(archive(), servedFile("small.bin")) << from;
    // Holds for both directions. From the proxied origin the first request is tunnelled and the
    // redirect goes direct; from the direct one it is the reverse. If the first choice were kept,
    // the first case would show a CONNECT to the direct port, and the second none to the proxied
    // one.
    EXPECT_TRUE(log.sawConnectTo(proxied)) << from << "\n" << log.since();
    EXPECT_FALSE(log.sawConnectTo(direct)) << from << "\n" << log.since();
  }
}

TEST_F(ProxyTest, AProxyThatRefusesEndsTheDownloadNamingTheProxy) {
  // The status is the proxy's answer to CONNECT, not the server's. It is 0 for the dead proxy,
  // which gives no answer at all.
  const struct {
    std::string proxy;
    Kind kind;
    long connectStatus;
  } cases[] = {
      {loopbackProxy("MARLOWVANE_TEST_PROXY_BASIC_PORT"), Kind::ProxyRefused, 407},
      {loopbackProxy("MARLOWVANE_TEST_PROXY_FORBIDDING_PORT"), Kind::ProxyRefused, 403},
      {loopbackProxy("MARLOWVANE_TEST_DEAD_PROXY_PORT"), Kind::ProxyUnreachable, 0},
  };
  for (const auto& c : cases) {
    UserProxySettings settings({Direct | FixedProxy, c.proxy, "", ""});
    const DownloadOutcome outcome = download(serverUrl("/files/small.bin"));
    EXPECT_EQ(outcome.kind, c.kind) << c.proxy << ": " << outcome;
    // The kinds tell the failures apart for the message, yet they share one result. The proxy is
    // named as host and port, just as the settings gave it.
    EXPECT_EQ(outcome.result(), DownloadResult::TransferFailed) << c.proxy;
    EXPECT_EQ(outcome.proxy, c.proxy);
    EXPECT_EQ(outcome.httpStatus, c.connectStatus) << c.proxy;
    EXPECT_EQ(archive(), "") << c.proxy;
  }
}

TEST_F(ProxyTest, TheServersCertificateIsCheckedThroughTheTunnel) {
  UserProxySettings settings({Direct | FixedProxy, openProxy(), "", ""});
  // The proxy relays the encrypted bytes and cannot vouch for the server, so an untrusted issuer,
  // a wrong name and an expired certificate must be refused as on a direct connection.
  for (const char* portSetting : {"MARLOWVANE_TEST_UNTRUSTED_PORT", "MARLOWVANE_TEST_WRONG_HOST_PORT", "MARLOWVANE_TEST_EXPIRED_PORT"}) {
    ProxyLog log;
    EXPECT_EQ(download(serverUrl("/files/small.bin", portSetting)).kind, Kind::PeerRefused) << portSetting;
    EXPECT_EQ(archive(), "") << portSetting;
    // Shows that the tunnel was really asked for; without this check a download that bypassed the
    // proxy would be refused just the same.
    EXPECT_TRUE(log.sawConnectTo(testSetting(portSetting))) << portSetting << "\n" << log.since();
  }
}

TEST_F(ProxyTest, ProxyEnvironmentVariablesWinOverTheWindowsSettings) {
  // Windows names a proxy that refuses every download.
  UserProxySettings settings({Direct | FixedProxy, loopbackProxy("MARLOWVANE_TEST_PROXY_BASIC_PORT"), "", ""});
  // With no_proxy no proxy is named at all, yet the download must complete directly: the variable
  // sets the refusing Windows proxy aside instead of falling back to it.
  const std::pair<const char*, bool> cases[] = {
      {"https_proxy", true}, {"HTTPS_PROXY", true}, {"all_proxy", true}, {"ALL_PROXY", true}, {"no_proxy", false},
  };
  for (const auto& [name, throughOpenProxy] : cases) {
    // Goes at the end of each round, so a single variable of the table is set by the test at a
    // time.
    EnvironmentVariable variable(name, throughOpenProxy ? "http://" + openProxy() : "localhost");
    ProxyLog log;
    EXPECT_EQ(download(serverUrl("/files/small.bin")).kind, Kind::Complete) << name;
    EXPECT_EQ(archive(), servedFile("small.bin")) << name;
    EXPECT_EQ(log.sawConnectTo(port), throughOpenProxy) << name << "\n" << log.since();
  }
}

// Moves on by one character after each find, so overlapping matches count too: "aa" occurs twice
// in "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The proxy's refusal is the same either way; what differs is what it was offered.
TEST_F(ProxyTest, AProxyIsOfferedOnlyAWindowsSignInNeverAPassword) {
  struct Case {
    const char* portSetting;
    size_t connects;  // a Windows sign-in is a second CONNECT; Basic gets none
  };
  for (const Case& c : {Case{"MARLOWVANE_TEST_ASKING_BASIC_PORT", 1}, Case{"MARLOWVANE_TEST_ASKING_WINDOWS_PORT", 2}}) {
    const std::string proxy = loopbackProxy(c.portSetting);
    UserProxySettings settings({Direct | FixedProxy, proxy, "", ""});
    // The asking proxies write to a log of their own, which ProxyLog does not read, so its length
    // is noted here in the same way.
    const size_t start = readFileBytes(testSetting("MARLOWVANE_TEST_ASKING_LOG")).size();
    const DownloadOutcome outcome = download(serverUrl("/files/small.bin"));
    const std::string requests = readFileBytes(testSetting("MARLOWVANE_TEST_ASKING_LOG")).substr(start);
    EXPECT_EQ(outcome.kind, Kind::ProxyRefused) << proxy << ": " << outcome;
    EXPECT_EQ(outcome.httpStatus, 407) << proxy;
    EXPECT_EQ(outcome.proxy, proxy);
    // One CONNECT means that the demand for Basic was not answered with a second try. Two mean
    // that the Windows sign-in was attempted and refused as well.
    EXPECT_EQ(occurrences(requests, "CONNECT localhost:" + port + " HTTP/1.1"), c.connects) << requests;
    // The total must equal the Negotiate and NTLM headers together. A single Basic header would
    // raise the left side to 1 and leave the right side at 0.
    EXPECT_EQ(occurrences(requests, "Proxy-Authorization:"),
              occurrences(requests, "Proxy-Authorization: Negotiate ") + occurrences(requests, "Proxy-Authorization: NTLM "))
        << requests;
  }
}

TEST_F(ProxyTest, AProxyFromTheEnvironmentIsNamedWithoutItsPassword) {
  const std::string proxy = loopbackProxy("MARLOWVANE_TEST_PROXY_BASIC_PORT");
  // The variable holds user and password in front of the host; the outcome is later shown to the
  // user and must have lost both.
  EnvironmentVariable variable("https_proxy", "http://someone:Secret-Word@" + proxy);
  const DownloadOutcome outcome = download(serverUrl("/files/small.bin"));
  EXPECT_EQ(outcome.kind, Kind::ProxyRefused) << outcome;
  EXPECT_EQ(outcome.proxy, proxy) << "host and port only";
}

// The proxy of the environment with its credentials, and one of the Windows
// settings: the log names each, and never a user name or password.
TEST_F(ProxyTest, TheLogNamesTheProxyChosenWithoutItsCredentials) {
  const std::string basic = loopbackProxy("MARLOWVANE_TEST_PROXY_BASIC_PORT");
  const std::string origin = "https://localhost:" + port;
  // In force for both rows. In the first, the variable must win over it, which the logged line
  // shows by its ending.
  UserProxySettings settings({Direct | FixedProxy, openProxy(), "", ""});
  const struct {
    const char* variable;  // set to the proxy that asks for Basic credentials, with them
    std::string proxyLine;
    Kind kind;
  } cases[] = {
      {"https_proxy", "proxy for " + origin + ": http://" + basic + ", from the environment", Kind::ProxyRefused},
      {nullptr, "proxy for " + origin + ": http://" + openProxy() + ", by the Windows settings", Kind::Complete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxyLine);
    // Stays empty for the row without a variable. The object cannot be copied, so it is built in
    // place, and it puts the old value back at the end of the round.
    std::optional<EnvironmentVariable> variable;
    if (c.variable) variable.emplace(c.variable, "http://someone:Secret-Word@" + basic);
    // Repeats the steps of download(), because this test has to hand in its own reports to collect
    // the log lines.
    Downloader::forgetArchive(layoutOf(folder).resumeRecord());
    Downloader downloader;
    std::vector<std::string> lines;
    // The third callback receives the log lines and the first two stay empty. It holds a reference
    // to lines, which therefore has to live until the download returns.
    const DownloadReports reports{{}, {}, [&lines](const std::string& line) { lines.push_back(line); }};
    EXPECT_EQ(downloadInto(downloader, serverUrl("/files/small.bin"), folder, reports).kind, c.kind);
    // Must stop the test here, since front() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), c.proxyLine);
    // Looks through all the lines, as a later one about the refusal could name the proxy too.
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find("someone"), std::string::npos) << line;
      EXPECT_EQ(line.find("Secret-Word"), std::string::npos) << line;
    }
  }
}

// The installer keeps one Downloader for every press of its button.
TEST_F(ProxyTest, EveryDownloadReadsTheSettingsAsTheyAreThen) {
  const std::string refusingProxy = loopbackProxy("MARLOWVANE_TEST_PROXY_BASIC_PORT");
  // The third step keeps the refusing proxy and just adds a bypass entry. It completes only if the
  // Downloader remembers neither its last choice of proxy nor the refusal.
  const std::pair<WindowsProxySettings, Kind> steps[] = {
      {{Direct, "", "", ""}, Kind::Complete},
      {{Direct | FixedProxy, refusingProxy, "", ""}, Kind::ProxyRefused},
      {{Direct | FixedProxy, refusingProxy, "<local>", ""}, Kind::Complete},
  };
  Downloader downloader;
  for (const auto& [proxySettings, kind] : steps) {
    UserProxySettings settings(proxySettings);
    // Without this the later download could be answered with Unchanged from the kept archive, and
    // the expected Complete would not come.
    Downloader::forgetArchive(layoutOf(folder).resumeRecord());
    EXPECT_EQ(downloadInto(downloader, serverUrl("/files/small.bin"), folder).kind, kind) << proxySettings.proxy;
  }
}

namespace {

// The import table's slot for a function of a DLL; null when the executable imports none.
void** importSlot(const char* dll, const char* function) {
  // A null name gives the executable itself. The offsets in its headers count from this base, so
  // it is added to each one before use.
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
  const auto* headers = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // The table has no count; a descriptor without a name ends it.
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); entry->Name; ++entry) {
    // DLL names are compared without regard to case, since the linker may have stored another
    // spelling.
    if (_stricmp(reinterpret_cast<char*>(base + entry->Name), dll) != 0) continue;
    // Two arrays of equal length: this one still leads to the names, while the loader has filled
    // the other with the functions' addresses. They are stepped together, so the index of a name
    // is the index of its slot.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      // A function imported by number has no name to compare, and its entry must not be read as an
      // offset.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* named = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(named->Name), function) == 0) {
        // Returns where the address is stored, not the address itself, so that the caller can
        // exchange it.
        return reinterpret_cast<void**>(&slots->u1.Function);
      }
    }
  }
  return nullptr;
}

// Counts the calls this executable makes to a function of WinHTTP, by taking
// its place in the import table while it lives.
template <typename Function>
class WinHttpCallCounter;

// Takes the result and argument types from the function's pointer type, so the replacement has the
// same signature. The pattern names no calling convention and so relies on WINAPI being the
// default one, as it is on 64-bit Windows.
template <typename Result, typename... Arguments>
class WinHttpCallCounter<Result (*)(Arguments...)> {
 public:
  explicit WinHttpCallCounter(const char* function) : slot(importSlot("winhttp.dll", function)) {
    // Leaves everything untouched when the function is not imported. A test must assert
    // installed(), or a count of 0 would say nothing.
    if (!slot) return;
    // The count is static and would otherwise carry over from an earlier counter of the same type.
    calls = 0;
    // Has to be stored before the slot is replaced, as a call arriving in between would go through
    // a null pointer.
    real = reinterpret_cast<Result (*)(Arguments...)>(*slot);
    replace(reinterpret_cast<void*>(&counting));
  }
  // Puts the real address back, so calls after the test no longer pass through here.
  ~WinHttpCallCounter() {
    if (slot) replace(reinterpret_cast<void*>(real));
  }
  WinHttpCallCounter(const WinHttpCallCounter&) = delete;
  WinHttpCallCounter& operator=(const WinHttpCallCounter&) = delete;

  bool installed() const { return slot != nullptr; }
  int count() const { return calls; }

 private:
  // Counts, then passes the call on unchanged, so the code under test behaves as without the
  // counter. Calls that other DLLs make do not use this executable's slot and are not counted.
  static Result WINAPI counting(Arguments... arguments) {
    ++calls;
    return real(arguments...);
  }

  void replace(void* function) {
    DWORD protection = 0;
    // The page with the import table may be read-only, so it is made writable for the one store.
    // The old protection lands in the variable and is set again afterwards; the last argument may
    // not be null even then.
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
    *slot = function;
    VirtualProtect(slot, sizeof *slot, protection, &protection);
  }

  void** slot;
  // Static because the slot needs a plain function, which has no object to count in. Two counters
  // for the same function type would share this state, so just one may live at a time. Atomic, in
  // case calls come from several threads.
  static inline std::atomic<int> calls{0};
  static inline Result (*real)(Arguments...) = nullptr;
};

}  // namespace

TEST_F(ProxyTest, OneWinHttpSessionServesEveryProxyLookupOfADownloader) {
  // Detection and a script: every attempt asks WinHTTP which proxy to take.
  UserProxySettings settings({Direct | AutoDetect | ConfigurationScript, "", "", scriptUrl("by-port.pac")});
  // Installed before the Downloader exists, so a session opened in its constructor would be
  // counted as well.
  WinHttpCallCounter<decltype(&WinHttpOpen)> sessions("WinHttpOpen");
  ASSERT_TRUE(sessions.installed());
  Downloader downloader;
  downloader.setRetryWaitUnit(20);
  const std::string url =
      serverUrl("/serve/proxy-lookups?file=unpacks-to-3m.zip&status=503,503", "MARLOWVANE_TEST_SCRIPTED_PORT");
  ASSERT_EQ(downloader.fetchRange(url, -65577, "", 1 << 20, {}, {}).outcome.kind, Kind::Complete);
  ASSERT_EQ(downloadInto(downloader, url, folder).kind, Kind::Complete);
  // The archive is kept between these two downloads, unlike in download(), so the second one
  // merely asks and finds it unchanged.
  ASSERT_EQ(downloadInto(downloader, url, folder).kind, Kind::Unchanged);
  const std::string requests = readFileBytes(testSetting("MARLOWVANE_TEST_SCRIPTED_LOG") + "\\proxy-lookups.log");
  // The tail, two 503s and the body, then the question whether the archive changed.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), '\n'), 5);
  // The single session has to last across the range, the retries and both downloads. One opened
  // per lookup would give a higher count.
  EXPECT_EQ(sessions.count(), 1);
}

// The request right after a range read well goes the way the range came,
// without a lookup; a download after a download, or a new look at a file's
// last bytes, reads the settings as they are then.
TEST_F(ProxyTest, TheRequestAfterARangeReadWellGoesTheSameWayWithoutASecondLookup) {
  UserProxySettings settings({Direct | FixedProxy, openProxy(), "", ""});
  // Each reading of the user's settings calls this function, so its count is the number of
  // lookups.
  WinHttpCallCounter<decltype(&WinHttpGetIEProxyConfigForCurrentUser)> lookups("WinHttpGetIEProxyConfigForCurrentUser");
  ASSERT_TRUE(lookups.installed());
  ProxyLog log;
  Downloader downloader;
  const std::string url = serverUrl("/files/random-3m.bin");
  ASSERT_EQ(downloader.fetchRange(url, -65577, "", 1 << 20, {}, {}).outcome.kind, Kind::Complete);
  // Follows a range that was read well and is not a look at the file's end, so it takes the same
  // way, and so does the download after it. The count stays at 1.
  ASSERT_EQ(downloader.fetchRange(url, 3000000, "", 1 << 20, {}, {}).outcome.kind, Kind::Complete);
  ASSERT_EQ(downloadInto(downloader, url, folder).kind, Kind::Complete);
  EXPECT_EQ(lookups.count(), 1) << "the second range and the download went the first range's way";
  ASSERT_EQ(downloadInto(downloader, url, folder).kind, Kind::Unchanged);
  // The request before this one was a download, so the settings are read again: 1 becomes 2.
  EXPECT_EQ(lookups.count(), 2);
  ASSERT_EQ(downloader.fetchRange(url, -65577, "", 1 << 20, {}, {}).outcome.kind, Kind::Complete);
  // A look at the last bytes starts afresh and brings the third lookup.
  EXPECT_EQ(lookups.count(), 3);
  // Skipping the lookup must not mean skipping the proxy: the log still has to show the tunnel and
  // no readable request.
  EXPECT_TRUE(log.sawConnectTo(port)) << log.since();
  EXPECT_EQ(log.since().find("GET "), std::string::npos) << "nothing but the tunnel goes through the proxy";
}
