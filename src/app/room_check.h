#pragma once
// The install run's steps around the download that read the archive as a
// ZIP file: before it, whether the archive and everything it unpacks to fit
// on the folder's volume, as the archive's tail (its end record and central
// directory) declares; after it, whether what came ends in a ZIP directory.

#include <optional>
#include <string>

#include "archive_download.h"
#include "install_layout.h"
#include "zip_directory.h"

// What the look at the tail found.
struct TailCheck {
  // The run ends here with this outcome.
  std::optional<DownloadOutcome> refused;
  // The archive's whole directory, when the tail held it: the unpacking can
  // start before the body. Of the file that validator and size name.
  std::optional<ZipDirectory> directory;
  std::string validator;
  std::uint64_t archiveSize = 0;
};

// The tail is fetched with the download's own proxy, certificate check,
// retries and stop. An outcome when the run ends here: NoRoom with the sizes
// needed and free, Stopped, or a failure that the download would meet again
// (an HTTP status only once the retries gave up: the download's own request
// then keeps the body of another status). None when the download goes on,
// also when the tail cannot be read or the server sent the whole file: then
// no directory either.
TailCheck checkRoomForInstall(Downloader& downloader, const std::string& url,
                                                   const InstallLayout& layout, const StopToken& stop,
                                                   const DownloadReports& reports);

// After a download that ended well: what ends in no ZIP directory (an error
// page, say) would fail every run's unpacking, so no later run may take it
// again.
void forgetUnlessZip(const InstallLayout& layout);
