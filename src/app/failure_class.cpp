/*
 * Sorts what a download or an unpacking returned into the classes a player is told about. Both
 * classOf functions start from the outcome's kind and look at its finer codes where the kind alone
 * does not decide. Whatever has no class of its own becomes Unknown.
 */
#include "failure_class.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>

namespace {

// The curl codes that put the failure on the connection. A code left out, such as a failed write,
// makes classOf answer Unknown.
bool isNetworkFailure(int code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return true;
    default:
      return false;
  }
}

bool isDamage(EntryFailure failure) {
  switch (failure) {
    case EntryFailure::damaged:
    case EntryFailure::damagedCrc:
    case EntryFailure::cutShort:
    case EntryFailure::longerThanDeclared:
      return true;
    default:
      return false;
  }
}

}  // namespace

FailureClass classOf(const DownloadOutcome& outcome, bool bytesCame) {
  using Kind = DownloadOutcome::Kind;
  switch (outcome.kind) {
    case Kind::PeerRefused: return FailureClass::IdentityNotConfirmed;
    case Kind::ProxyRefused:
    case Kind::ProxyUnreachable: return FailureClass::Proxy;
    case Kind::NoRoom: return FailureClass::NoRoom;
    case Kind::FileNotCreated:
      // These three errno values mean that writing was refused; another one, such as a missing
      // path, says nothing about rights and stays Unknown.
      return outcome.fileError == EACCES || outcome.fileError == EPERM || outcome.fileError == EROFS
                 ? FailureClass::FolderNotWritable
                 : FailureClass::Unknown;
    case Kind::HttpStatus:
      if (outcome.httpStatus == 404 || outcome.httpStatus == 410) return FailureClass::NoDownload;
      // A proxy asking for a sign-in can answer with a plain HTTP status, so 407 joins the proxy
      // kinds above.
      if (outcome.httpStatus == 407) return FailureClass::Proxy;
      return outcome.httpStatus >= 500 && outcome.httpStatus < 600 ? FailureClass::ServerProblem : FailureClass::Unknown;
    case Kind::TransferFailed:
      if (!isNetworkFailure(outcome.transferCode)) return FailureClass::Unknown;
      // The same curl code reads differently by what came before it: a timeout with no byte
      // received is Unreachable, one after some bytes is ConnectionLost.
      return bytesCame ? FailureClass::ConnectionLost : FailureClass::Unreachable;
    default: return FailureClass::Unknown;
  }
}

bool isDamaged(const ExtractOutcome& outcome) {
  if (outcome.kind == ExtractOutcome::Kind::DirectoryDamaged || outcome.kind == ExtractOutcome::Kind::CountDisagrees) {
    return true;
  }
  return std::any_of(outcome.failed.begin(), outcome.failed.end(),
                     [](const FailedEntry& entry) { return isDamage(entry.failure); });
}

FailureClass classOf(const ExtractOutcome& outcome) {
  // Damage goes first: with one entry failing its CRC and another out of space, the answer is
  // ArchiveDamaged, in step with isDamaged, on which the install run removes the archive.
  if (isDamaged(outcome)) return FailureClass::ArchiveDamaged;
  if (outcome.kind == ExtractOutcome::Kind::NoRoom) return FailureClass::NoRoom;
  const bool noSpace = std::any_of(outcome.failed.begin(), outcome.failed.end(),
                                   [](const FailedEntry& entry) { return entry.failure == EntryFailure::noSpace; });
  return noSpace ? FailureClass::NoRoom : FailureClass::Unknown;
}
