/*
 * Runs downloads while the user's Windows proxy settings or this process's environment variables
 * are changed, and tells from the proxy's log which way they went. Guard objects make a change in
 * their constructor and undo it in their destructor, so a test creates them before the download
 * and keeps them in scope until it ends. A log object notes the log's length at its creation and
 * later reads only what was added, so it too has to come first. The fixture clears the recorded
 * message boxes and downloads with a new Downloader; the test then compares result, boxes and
 * archive.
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
#include "message_boxes.h"
#include "test_environment.h"

namespace {

const char* const connectionsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const char* const connectionSettingsValue = "DefaultConnectionSettings";

// The values are separate bits, combined with |: Direct | FixedProxy is 3.
enum ConnectionFlags : DWORD { Direct = 1, FixedProxy = 2, ConfigurationScript = 4, AutoDetect = 8 };

// The tests fill this by position, so the order of the fields matters. A text is meant to count
// only when its flag is set: {Direct, deadProxy, "", ""} names a proxy and still has to connect
// directly.
struct WindowsProxySettings {
  DWORD flags = Direct;
  std::string proxy;
  std::string bypass;
  std::string script;
};

// Copies the value as it lies in memory, which on Windows is low byte first: 3 becomes the bytes
// 03 00 00 00.
void appendDword(std::string& blob, DWORD value) { blob.append(reinterpret_cast<const char*>(&value), sizeof value); }

// The length goes before the text and no terminator follows. "localhost" becomes the number 9 and
// its nine characters; an empty text is just four zero bytes.
void appendText(std::string& blob, const std::string& text) {
  appendDword(blob, static_cast<DWORD>(text.size()));
  blob += text;
}

// The record in which Windows keeps the user's connection settings, and the
// only place WinHTTP reads them from.
std::string connectionSettingsBlob(const WindowsProxySettings& settings) {
  // Static, so that each record this process builds carries a higher number than the one before,
  // even for equal settings.
  static DWORD counter = 0;
  std::string blob;
  appendDword(blob, 0x46);
  appendDword(blob, ++counter);
  appendDword(blob, settings.flags);
  appendText(blob, settings.proxy);
  appendText(blob, settings.bypass);
  appendText(blob, settings.script);
  blob.append(32, '\0');
  return blob;
}

// Gives the stored bytes unchanged, or nothing when the read fails, for instance because the user
// has no such value. writeConnectionSettings takes the same optional, so a missing value can be
// put back as missing.
std::optional<std::string> readConnectionSettings() {
  char data[4096];
  DWORD size = sizeof data;
  if (RegGetValueA(HKEY_CURRENT_USER, connectionsKey, connectionSettingsValue, RRF_RT_REG_BINARY, nullptr, data, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // RegGetValueA has set size to the number of bytes it read. Passing it on keeps the record's
  // zero bytes, at the first of which a C string would end.
  return std::string(data, size);
}

// ASSERT_EQ needs a function that returns void, and it leaves only this function: after a failed
// open the failure is recorded, but the calling test goes on.
void writeConnectionSettings(const std::optional<std::string>& blob) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, connectionsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (blob) {
    EXPECT_EQ(RegSetValueExA(key, connectionSettingsValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob->data()),
                             static_cast<DWORD>(blob->size())),
              ERROR_SUCCESS);
  } else {
    // No value was there before, so none may remain; an empty one would be a different state.
    RegDeleteValueA(key, connectionSettingsValue);
  }
  RegCloseKey(key);
}

// Sets the user's proxy settings while it lives. Every executable of the
// suite shares the prefix, so this test runs alone and puts back what it found.
class UserProxySettings {
 public:
  // The initializer runs before the body, so the old record is saved before the new one replaces
  // it.
  explicit UserProxySettings(const WindowsProxySettings& settings) : previous(readConnectionSettings()) {
    writeConnectionSettings(connectionSettingsBlob(settings));
  }
  // This also runs when an ASSERT leaves the test early, so a failed test does not pass its
  // settings on to the next.
  ~UserProxySettings() { writeConnectionSettings(previous); }
  // A copy would write the old record back when it ends, while the first object still needs the
  // new one in place.
  UserProxySettings(const UserProxySettings&) = delete;
  UserProxySettings& operator=(const UserProxySettings&) = delete;

 private:
  std::optional<std::string> previous;
};

// Sets a variable of this process while it lives; libcurl reads it there.
class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, const std::string& value) : name(name), previous(currentValue(name)) {
    SetEnvironmentVariableA(name, value.c_str());
  }
  // A null value deletes the variable, which is how one that was not set before is restored.
  ~EnvironmentVariable() { SetEnvironmentVariableA(name, previous ? previous->c_str() : nullptr); }
  EnvironmentVariable(const EnvironmentVariable&) = delete;
  EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

 private:
  static std::optional<std::string> currentValue(const char* name) {
    char value[4096];
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    // When the buffer is too small the call returns the size it needs instead of the length
    // copied, so 4096 or more means there is no usable text in value.
    if (length == 0 || length >= sizeof value) return std::nullopt;
    return std::string(value, length);
  }
  // Held as a pointer and not copied, so the name must outlive the object. The tests pass string
  // literals.
  const char* name;
  std::optional<std::string> previous;
};

// What the open proxy logs from its creation on.
class ProxyLog {
 public:
  // Earlier downloads leave their requests in the same file; its length now marks where this
  // object's part begins.
  ProxyLog() : start(contents().size()) {}
  std::string since() const { return contents().substr(start); }
  // The text after the port keeps it from matching a longer one: without it, 844 would be found in
  // a request for 8443.
  bool sawConnectTo(const std::string& port) const {
    return since().find("CONNECT localhost:" + port + " HTTP/1.1") != std::string::npos;
  }

 private:
  // Reads the file again on each call, so since() includes what was logged after the previous
  // look.
  static std::string contents() { return readFileBytes(testSetting("MARLOWVANE_TEST_PROXY_LOG")); }
  size_t start;
};

std::string loopbackProxy(const char* portSetting) { return "127.0.0.1:" + testSetting(portSetting); }
std::string openProxy() { return loopbackProxy("MARLOWVANE_TEST_PROXY_PORT"); }
std::string scriptUrl(const std::string& name) {
  return "http://localhost:" + testSetting("MARLOWVANE_TEST_PROXY_SCRIPTS_PORT") + "/" + name;
}

std::string originUrl(const std::string& port, const std::string& path) { return "https://localhost:" + port + path; }

std::string servedFile(const std::string& name) { return readFileBytes(testSetting("MARLOWVANE_TEST_WWW") + "\\files\\" + name); }

const std::string proxyAdvice = "\nCheck the proxy settings, or ask your network administrator.";

MessageBoxRecord fatalError(const std::string& text) { return {"FATAL ERROR", text, BoxIcon::Error}; }

class ProxyTest : public ::testing::Test {
 protected:
  // A Downloader of its own each time, so that no connection is reused and
  // every download that goes through the proxy shows in its log.
  // Its waits are short: a proxy that cannot be reached is given up within 2.4 s.
  int download(const std::string& url) {
    // Otherwise boxes from an earlier download of the same test would be counted with this one's.
    boxes.clear();
    Downloader downloader;
    downloader.setRetryWaitUnit(20);
    return downloader.download(url, folder, {});
  }
  std::string archive() const { return readFileBytes(folder + "\\Marlowvane.zip"); }

  MessageBoxObserver boxes;
  // Takes the running test's name, so two tests do not write their archive to the same place.
  std::string folder = freshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
  const std::string port = testSetting("MARLOWVANE_TEST_HTTPS_PORT");
};

}  // namespace

TEST_F(ProxyTest, FixedProxyCarriesTheArchiveThroughATunnel) {
  UserProxySettings settings({Direct | FixedProxy, openProxy(), "", ""});
  ProxyLog log;
  StandardOutput output;
  ASSERT_EQ(download(serverUrl("/files/random-3m.bin")), 0);
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(archive(), servedFile("random-3m.bin"));
  EXPECT_TRUE(log.sawConnectTo(port)) << log.since();
  // What passes inside the tunnel is encrypted, so a readable GET here would mean that the proxy
  // itself was asked for the file.
  EXPECT_EQ(log.since().find("GET "), std::string::npos) << "nothing but the tunnel goes through the proxy";
}

TEST_F(ProxyTest, GoesThroughTheProxyOnlyWhereTheSettingsSay) {
  const std::string proxied = testSetting("MARLOWVANE_TEST_PROXIED_ORIGIN_PORT");
  const std::string direct = testSetting("MARLOWVANE_TEST_DIRECT_ORIGIN_PORT");
  const std::string deadProxy = loopbackProxy("MARLOWVANE_TEST_DEAD_PROXY_PORT");
  struct Case {
    WindowsProxySettings settings;
    std::string port;
    bool throughProxy;
  };
  // Where a direct connection is expected, any proxy named is the dead one, so using it by mistake
  // fails the download as well as the log check. The rows that mix both proxies show the choice:
  // "http=" entries are passed over, and in a list of two the second is tried after the first
  // fails. A script that cannot be fetched has to give way to the fixed proxy.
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
  // The guards are made anew for each row and end with it, so the settings found at the start are
  // back before the next row writes its own.
  for (const Case& c : cases) {
    const std::string context = c.settings.proxy + " / " + c.settings.bypass + " / " + c.settings.script + " / " + c.port;
    UserProxySettings settings(c.settings);
    ProxyLog log;
    EXPECT_EQ(download(originUrl(c.port, "/files/small.bin")), 0) << context;
    EXPECT_TRUE(boxes.boxes().empty()) << context;
    EXPECT_EQ(archive(), servedFile("small.bin")) << context;
    EXPECT_EQ(log.sawConnectTo(c.port), c.throughProxy) << context << "\n" << log.since();
  }
}

TEST_F(ProxyTest, RedirectsToAnotherOriginChooseTheProxyAgain) {
  const std::string proxied = testSetting("MARLOWVANE_TEST_PROXIED_ORIGIN_PORT");
  const std::string direct = testSetting("MARLOWVANE_TEST_DIRECT_ORIGIN_PORT");
  UserProxySettings settings({Direct | ConfigurationScript, "", "", scriptUrl("by-port.pac")});
  // (where the redirect starts, where it ends; the script sends only the proxied origin through the proxy)
  const std::pair<std::string, std::string> cases[] = {{proxied, direct}, {direct, proxied}};
  // One log covers both hops. Whichever way the redirect goes, the proxied origin must appear in
  // it and the direct one must not, so a choice kept from the first hop fails in both directions.
  for (const auto& [from, to] : cases) {
    ProxyLog log;
    EXPECT_EQ(download(originUrl(from, "/redirect/to-other-origin")), 0) << from;
    EXPECT_TRUE(boxes.boxes().empty()) << from;
    EXPECT_EQ(archive(), servedFile("small.bin")) << from;
    EXPECT_TRUE(log.sawConnectTo(proxied)) << from << "\n" << log.since();
    EXPECT_FALSE(log.sawConnectTo(direct)) << from << "\n" << log.since();
  }
}

TEST_F(ProxyTest, AProxyThatRefusesEndsTheDownloadWithOneClearMessage) {
  const std::pair<std::string, std::string> cases[] = {
      {loopbackProxy("MARLOWVANE_TEST_PROXY_BASIC_PORT"), "refused the connection (HTTP 407)."},
      {loopbackProxy("MARLOWVANE_TEST_PROXY_FORBIDDING_PORT"), "refused the connection (HTTP 403)."},
      {loopbackProxy("MARLOWVANE_TEST_DEAD_PROXY_PORT"), "could not be reached."},
  };
  for (const auto& [proxy, what] : cases) {
    UserProxySettings settings({Direct | FixedProxy, proxy, "", ""});
    StandardOutput output;
    EXPECT_EQ(download(serverUrl("/files/small.bin")), 3) << proxy;
    // Comparing the whole vector also checks the number of boxes: a second box, or one for each
    // retry, would fail.
    EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{fatalError("Download failed: the proxy " + proxy + " " + what + proxyAdvice)});
    EXPECT_EQ(archive(), "") << proxy;
    EXPECT_EQ(output.text(), "") << proxy;
  }
}

TEST_F(ProxyTest, TheServersCertificateIsCheckedThroughTheTunnel) {
  UserProxySettings settings({Direct | FixedProxy, openProxy(), "", ""});
  for (const char* portSetting : {"MARLOWVANE_TEST_UNTRUSTED_PORT", "MARLOWVANE_TEST_WRONG_HOST_PORT", "MARLOWVANE_TEST_EXPIRED_PORT"}) {
    ProxyLog log;
    EXPECT_EQ(download(serverUrl("/files/small.bin", portSetting)), 3) << portSetting;
    const std::string refusal = std::string("Download failed: ") + curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{fatalError(refusal)}) << portSetting;
    EXPECT_EQ(archive(), "") << portSetting;
    // Shows that the proxy was really asked for this server, so the refusal did not come from a
    // direct connection.
    EXPECT_TRUE(log.sawConnectTo(testSetting(portSetting))) << portSetting << "\n" << log.since();
  }
}

TEST_F(ProxyTest, ProxyEnvironmentVariablesWinOverTheWindowsSettings) {
  // Windows names a proxy that refuses every download.
  UserProxySettings settings({Direct | FixedProxy, loopbackProxy("MARLOWVANE_TEST_PROXY_BASIC_PORT"), "", ""});
  // The flag says whether the open proxy must see the download. With no_proxy it must not, and
  // success then means a direct connection, because the proxy in the Windows settings would have
  // refused.
  const std::pair<const char*, bool> cases[] = {
      {"https_proxy", true}, {"HTTPS_PROXY", true}, {"all_proxy", true}, {"ALL_PROXY", true}, {"no_proxy", false},
  };
  for (const auto& [name, throughOpenProxy] : cases) {
    EnvironmentVariable variable(name, throughOpenProxy ? "http://" + openProxy() : "localhost");
    ProxyLog log;
    EXPECT_EQ(download(serverUrl("/files/small.bin")), 0) << name;
    EXPECT_TRUE(boxes.boxes().empty()) << name;
    EXPECT_EQ(archive(), servedFile("small.bin")) << name;
    EXPECT_EQ(log.sawConnectTo(port), throughOpenProxy) << name << "\n" << log.since();
  }
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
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
    // The log also holds the requests of earlier rows, so only what comes after this length is
    // counted below.
    const size_t start = readFileBytes(testSetting("MARLOWVANE_TEST_ASKING_LOG")).size();
    EXPECT_EQ(download(serverUrl("/files/small.bin")), 3) << proxy;
    const std::string requests = readFileBytes(testSetting("MARLOWVANE_TEST_ASKING_LOG")).substr(start);
    EXPECT_EQ(boxes.boxes(), std::vector<MessageBoxRecord>{fatalError(
                                 "Download failed: the proxy " + proxy + " refused the connection (HTTP 407)." + proxyAdvice)});
    // The count is exact, so it also shows that a refused download is not tried again.
    EXPECT_EQ(occurrences(requests, "CONNECT localhost:" + port + " HTTP/1.1"), c.connects) << requests;
    // Every offer must be one of the two Windows kinds. A single Basic header would make the left
    // side 1 and the right side 0.
    EXPECT_EQ(occurrences(requests, "Proxy-Authorization:"),
              occurrences(requests, "Proxy-Authorization: Negotiate ") + occurrences(requests, "Proxy-Authorization: NTLM "))
        << requests;
  }
}

TEST_F(ProxyTest, AProxyFromTheEnvironmentIsNamedWithoutItsPassword) {
  const std::string proxy = loopbackProxy("MARLOWVANE_TEST_PROXY_BASIC_PORT");
  EnvironmentVariable variable("https_proxy", "http://someone:Secret-Word@" + proxy);
  EXPECT_EQ(download(serverUrl("/files/small.bin")), 3);
  // An assertion that ends the test, because the next line reads the first box and there must be
  // one.
  ASSERT_EQ(boxes.boxes().size(), 1u);
  const std::string& text = boxes.boxes()[0].text;
  // Stops before the status number, so the test fixes the proxy's name and the wording but not the
  // code. The name is host and port alone, without the user and password set above.
  const std::string start = "Download failed: the proxy " + proxy + " refused the connection (HTTP ";
  EXPECT_EQ(text.substr(0, start.size()), start) << text;
  EXPECT_EQ(text.find("Secret-Word"), std::string::npos) << text;
}

// The installer keeps one Downloader for every press of its button.
TEST_F(ProxyTest, EveryDownloadReadsTheSettingsAsTheyAreThen) {
  const std::string refusingProxy = loopbackProxy("MARLOWVANE_TEST_PROXY_BASIC_PORT");
  // The middle step has to fail and the last to succeed with the same proxy still named, now
  // bypassed for local hosts. A Downloader that kept the settings of its first download would give
  // 0, 0, 0 instead of 0, 3, 0.
  const std::pair<WindowsProxySettings, int> steps[] = {
      {{Direct, "", "", ""}, 0},
      {{Direct | FixedProxy, refusingProxy, "", ""}, 3},
      {{Direct | FixedProxy, refusingProxy, "<local>", ""}, 0},
  };
  Downloader downloader;
  for (const auto& [proxySettings, result] : steps) {
    UserProxySettings settings(proxySettings);
    boxes.clear();
    EXPECT_EQ(downloader.download(serverUrl("/files/small.bin"), folder, {}), result) << proxySettings.proxy;
    EXPECT_EQ(boxes.boxes().size(), result == 0 ? 0u : 1u) << proxySettings.proxy;
  }
}

namespace {

// Counts the WinHTTP sessions this executable opens, by taking the place of
// WinHttpOpen in its import table while it lives.
class WinHttpSessionCounter {
 public:
  // Without a slot nothing is replaced and count() says nothing about this object, so a test
  // checks installed() first.
  WinHttpSessionCounter() : slot(importSlot("winhttp.dll", "WinHttpOpen")) {
    if (!slot) return;
    opened = 0;
    // Has to be saved before the slot is replaced, because counting() calls through it.
    real = reinterpret_cast<OpenFunction>(*slot);
    replace(reinterpret_cast<void*>(&counting));
  }
  ~WinHttpSessionCounter() {
    if (slot) replace(reinterpret_cast<void*>(real));
  }
  WinHttpSessionCounter(const WinHttpSessionCounter&) = delete;
  WinHttpSessionCounter& operator=(const WinHttpSessionCounter&) = delete;

  bool installed() const { return slot != nullptr; }
  int count() const { return opened; }

 private:
  using OpenFunction = HINTERNET(WINAPI*)(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD);

  // Must have WinHttpOpen's own signature and calling convention, since callers reach it through
  // the same slot. It takes no object, which is why the count and the real function are static,
  // and why only one counter may live at a time.
  static HINTERNET WINAPI counting(LPCWSTR agent, DWORD access, LPCWSTR proxy, LPCWSTR bypass, DWORD flags) {
    ++opened;
    return real(agent, access, proxy, bypass, flags);
  }

  // The import table's slot for a function of a DLL; null when the executable imports none.
  static void** importSlot(const char* dll, const char* function) {
    // The module handle of the executable is the address it is loaded at, and the offsets in its
    // headers count from there. Calls made from other DLLs go through their own tables and are not
    // seen.
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
    const auto* headers = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // The table has no count; a descriptor whose Name is zero ends it.
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); entry->Name; ++entry) {
      if (_stricmp(reinterpret_cast<char*>(base + entry->Name), dll) != 0) continue;
      // Two arrays run side by side: the first still holds the names, while the loader has filled
      // the second with the functions' addresses. The name found at one index therefore tells
      // which slot to replace.
      auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
      auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
      for (; names->u1.AddressOfData; ++names, ++slots) {
        // An import by number has no name, and its value must not be read as an offset to one.
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        const auto* named = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
        if (std::strcmp(reinterpret_cast<const char*>(named->Name), function) == 0) {
          return reinterpret_cast<void**>(&slots->u1.Function);
        }
      }
    }
    return nullptr;
  }

  void replace(void* function) {
    DWORD protection = 0;
    // The loader may have left the table's page read-only, and writing to it would then crash. The
    // page is made writable for the one assignment, and the second call puts the earlier
    // protection back.
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
    *slot = function;
    VirtualProtect(slot, sizeof *slot, protection, &protection);
  }

  void** slot;
  // Atomic, because sessions may be opened on more than one thread.
  static inline std::atomic<int> opened{0};
  static inline OpenFunction real = nullptr;
};

}  // namespace

TEST_F(ProxyTest, OneWinHttpSessionServesEveryProxyLookupOfADownloader) {
  // Detection and a script: every attempt asks WinHTTP which proxy to take.
  UserProxySettings settings({Direct | AutoDetect | ConfigurationScript, "", "", scriptUrl("by-port.pac")});
  // Made before the Downloader, so that a session opened as early as its constructor is counted.
  WinHttpSessionCounter sessions;
  ASSERT_TRUE(sessions.installed());
  Downloader downloader;
  downloader.setRetryWaitUnit(20);
  const std::string url =
      serverUrl("/serve/proxy-lookups?file=unpacks-to-3m.zip&status=503,503", "MARLOWVANE_TEST_SCRIPTED_PORT");
  ASSERT_EQ(downloader.download(url, folder, {}), 0);
  // The second download uses the same Downloader, so a session opened for each download would
  // already give a count of 2.
  ASSERT_EQ(downloader.download(url, folder, {}), 0);
  EXPECT_TRUE(boxes.boxes().empty()) << ::testing::PrintToString(boxes.boxes());
  const std::string requests = readFileBytes(testSetting("MARLOWVANE_TEST_SCRIPTED_LOG") + "\\proxy-lookups.log");
  // The tail, two 503s and the body, then the question whether the archive changed.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), '\n'), 5) << "five requests, each with its proxy lookup";
  EXPECT_EQ(sessions.count(), 1);
}
