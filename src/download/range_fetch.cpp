// One byte range of a file into memory: fetchRange().

#include <algorithm>

#include "transfer.h"

// One fetchRange() call as a Transfer, whose retries run the overrides below. prepareRequest()
// resets what an attempt gathers, acceptResponse() decides by status whether the body is wanted,
// takeBody() collects it under the limit and bodyEnded() checks its length. Only then does
// perform() move the result into the reply.
class Downloader::RangeRun : public Transfer {
 public:
  RangeRun(Downloader& downloader, const std::string& link, std::int64_t from, const std::string& validator,
           std::uint64_t limit, const StopToken& stop, const DownloadReports& reports,
           std::unique_ptr<Handover> previous, std::uint64_t knownFileSize)
      : Transfer(downloader, link, stop, reports, std::move(previous)),
        from(from),
        knownFileSize(knownFileSize),
        validator(validator),
        limit(limit) {}

  RangeReply perform();
  // What the call right after this one takes over; null unless this one ended well.
  std::unique_ptr<Handover> leftForNextCall(const RangeReply& reply);

 private:
  void prepareRequest() override;
  bool acceptResponse() override;
  bool takeBody(const char* data, size_t size) override;
  AttemptEnd bodyEnded() override;
  std::int64_t heldBytes() override { return mostReceived; }
  void reportProgress(std::int64_t downloadTotal, std::int64_t downloadNow) override;

  std::string rangeAsked() const;
  bool acceptWholeFile();
  bool acceptRange();

  // Negative: the last -from bytes of the file.
  const std::int64_t from;
  const std::uint64_t knownFileSize;  // 0: not known
  const std::string validator;
  // Inclusive: a body of exactly this many bytes is still taken.
  const std::uint64_t limit;
  Range range;       // what the accepted response says of its body
  std::string body;  // of this attempt
  // A retry asks for the whole range again: only an attempt that brought
  // more than any before it brought new bytes.
  std::int64_t mostReceived = 0;
};

Downloader::RangeReply Downloader::fetchRange(const std::string& url, std::int64_t from, const std::string& validator,
                                              std::uint64_t limit, const StopToken& stop,
                                              const DownloadReports& reports, std::uint64_t knownFileSize) {
  const std::string link = toDirectDownloadLink(url);
  // Moving it out leaves handover null, so the early returns below also drop what the last call
  // left.
  std::unique_ptr<Handover> previous = std::move(handover);
  // What was left is of use only for the same link, and not for a range counted from the file's
  // end.
  if (previous && (previous->link != link || from < 0)) previous.reset();
  if (!curlHandle) return {endedBeforeARequest(DownloadOutcome::Kind::NoCurlHandle, reports), {}};
  if (stop.stopRequested()) return {endedBeforeARequest(DownloadOutcome::Kind::Stopped, reports), {}};
  RangeRun run(*this, link, from, validator, limit, stop, reports, std::move(previous), knownFileSize);
  RangeReply reply = run.perform();
  handover = run.leftForNextCall(reply);
  return reply;
}

// Moves range and body out of the run, so it can be called once only. On any end but Complete the
// reply's range keeps its defaults and the caller gets no partial bytes.
Downloader::RangeReply Downloader::RangeRun::perform() {
  RangeReply reply;
  reply.outcome = ended(transferWithRetries());
  if (reply.outcome.kind != DownloadOutcome::Kind::Complete) return reply;
  reply.range = std::move(range);
  reply.range.bytes = std::move(body);
  return reply;
}

// OverLimit counts as ending well too. The bytes are read from the reply because perform() has
// already moved them out of body, so this must run after it.
std::unique_ptr<Downloader::Handover> Downloader::RangeRun::leftForNextCall(const RangeReply& reply) {
  const DownloadOutcome::Kind kind = reply.outcome.kind;
  if (kind != DownloadOutcome::Kind::Complete && kind != DownloadOutcome::Kind::OverLimit) return nullptr;
  std::unique_ptr<Handover> next = handOver();
  if (reply.range.wholeFile) next->wholeFile = WholeFile{attempt.headers, reply.range.bytes};
  return next;
}

// Without the clearing, a retry would append its bytes to those of the failed attempt.
// mostReceived is kept on purpose, as it compares attempts.
void Downloader::RangeRun::prepareRequest() {
  range = Range();
  body.clear();
  setRequest(rangeAsked(), validator.empty() ? "" : "If-Range: " + validator);
}

// A from of -500 gives "-500". A from of 1000 gives "1000-4999" when the file is known to have
// 5000 bytes, and the open "1000-" when the size is 0 or not above from.
std::string Downloader::RangeRun::rangeAsked() const {
  if (from < 0) return "-" + std::to_string(-from);
  const std::uint64_t first = static_cast<std::uint64_t>(from);
  if (knownFileSize > first) return std::to_string(first) + "-" + std::to_string(knownFileSize - 1);
  return std::to_string(first) + "-";
}

bool Downloader::RangeRun::acceptResponse() {
  if (attempt.headers.status == 200) return acceptWholeFile();
  if (attempt.headers.status == 206) return acceptRange();
  return refuse(unexpectedStatus());
}

// A 200: the server gives no ranges, or the file no longer has the validator.
bool Downloader::RangeRun::acceptWholeFile() {
  const ResponseHeaders& headers = attempt.headers;
  // An unannounced length is -1 and passes here; takeBody() then enforces the limit as the bytes
  // arrive.
  if (headers.contentLength > 0 && static_cast<std::uint64_t>(headers.contentLength) > limit) {
    return refuse(endedAs(DownloadOutcome::Kind::OverLimit));
  }
  range.wholeFile = true;
  range.validator = rangeValidator(headers);
  attempt.accepted = true;
  return true;
}

// A 206 of the range asked for, to the file's end.
bool Downloader::RangeRun::acceptRange() {
  const ResponseHeaders& headers = attempt.headers;
  // With from 1000, "bytes 1000-4999/5000" passes, while 1000-2999/5000 stops short of the end and
  // a total of "*" (-1) cannot prove it reaches it. For a negative from the start is not compared,
  // since a file shorter than the suffix asked for comes from byte 0.
  const bool asked =
      headers.rangeTotal > 0 && headers.rangeEnd == headers.rangeTotal - 1 && (from < 0 || headers.rangeStart == from);
  if (!asked) return refuse(unexpectedStatus());
  // Both ends are inclusive, hence the 1: 1000-4999 is 4000 bytes.
  if (static_cast<std::uint64_t>(headers.rangeEnd - headers.rangeStart + 1) > limit) {
    return refuse(endedAs(DownloadOutcome::Kind::OverLimit));
  }
  range.start = static_cast<std::uint64_t>(headers.rangeStart);
  range.fileSize = static_cast<std::uint64_t>(headers.rangeTotal);
  range.validator = rangeValidator(headers);
  attempt.accepted = true;
  return true;
}

bool Downloader::RangeRun::takeBody(const char* data, size_t size) {
  // Checked before appending, so body never grows past the limit, even when the server announced
  // no length or sent more than it announced.
  if (body.size() + size > limit) return refuse(endedAs(DownloadOutcome::Kind::OverLimit));
  body.append(data, size);
  // If one attempt brought 3000 bytes and its retry has 2000 so far, this stays at 3000 until the
  // retry passes it.
  mostReceived = std::max(mostReceived, static_cast<std::int64_t>(body.size()));
  return true;
}

AttemptEnd Downloader::RangeRun::bodyEnded() {
  const ResponseHeaders& headers = attempt.headers;
  // Stays -1 for a whole file without Content-Length, which skips the comparison below.
  const std::int64_t expected = range.wholeFile ? headers.contentLength : headers.rangeEnd - headers.rangeStart + 1;
  // A body that ends at the close may end early.
  if (expected >= 0 && static_cast<std::int64_t>(body.size()) != expected) return transferFailure(CURLE_PARTIAL_FILE);
  // Known only now, as a 200 may come without a length; acceptRange() takes the size from
  // Content-Range instead.
  if (range.wholeFile) range.fileSize = body.size();
  return endedAs(DownloadOutcome::Kind::Complete);
}

void Downloader::RangeRun::reportProgress(std::int64_t downloadTotal, std::int64_t downloadNow) {
  // Bytes count only once the response is accepted, so the body of a redirect or an error page
  // shows no progress.
  if (reports.progress && attempt.accepted) reports.progress(std::max<std::int64_t>(downloadTotal, 0), downloadNow);
}
