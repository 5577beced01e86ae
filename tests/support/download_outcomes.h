#pragma once
// The Downloader's outcomes as test messages print them, with the library's
// names of their kinds, and the download into a folder's archive and record
// as the install run asks for it.

#include <ostream>
#include <string>

#include "archive_download.h"
#include "install_layout.h"
#include "narrow_path.h"

inline void PrintTo(DownloadOutcome::Kind kind, std::ostream* out) { *out << kindName(kind); }

inline std::ostream& operator<<(std::ostream& out, const DownloadOutcome& outcome) {
  return out << kindName(outcome.kind) << " (status " << outcome.httpStatus << ", code " << outcome.transferCode
             << " \"" << outcome.transferText << "\", step \"" << outcome.transferStep << "\", proxy \"" << outcome.proxy
             << "\", " << outcome.bytesNeeded << " needed, " << outcome.bytesFree << " free, errno " << outcome.fileError
             << ", \"" << outcome.failureText << "\"" << (outcome.gaveUp ? ", gave up" : "") << ")";
}

inline InstallLayout layoutOf(const std::string& folder) { return {pathFromNarrow(folder)}; }

// Into the folder's archive and its record, which the layout names.
inline DownloadOutcome downloadInto(Downloader& downloader, const std::string& url, const std::string& folder,
                                    const DownloadReports& reports = {}, const StopToken& stop = {}) {
  const InstallLayout layout = layoutOf(folder);
  return downloader.download(url, layout.archive(), layout.resumeRecord(), stop, reports);
}
