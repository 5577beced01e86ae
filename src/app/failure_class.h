#pragma once
// Why a run failed, in the classes that a player is told about in plain
// words, taken from what the download and the unpacking returned.

#include "archive_download.h"
#include "zip_extract.h"

enum class FailureClass {
  Unknown,               // today's text alone
  Unreachable,           // no network, no name, refused, timed out
  ConnectionLost,        // the connection broke and the attempts ran out
  IdentityNotConfirmed,  // the server's certificate was refused
  Proxy,                 // the proxy refused or asks for a sign-in
  NoDownload,            // 404, 410
  ServerProblem,         // 5xx
  NoRoom,
  FolderNotWritable,
  ArchiveDamaged,
};

// bytesCame: a byte of the archive came during the run.
FailureClass classOf(const DownloadOutcome& outcome, bool bytesCame);

// Damaged data in the archive itself (not a folder or file that could not be written).
bool isDamaged(const ExtractOutcome& outcome);
FailureClass classOf(const ExtractOutcome& outcome);
