#include "driver/verdict.h"

#include <cstdlib>

namespace {

constexpr double kVersionThreshold = 1.1;
constexpr int32_t kStatusLength = 3;

bool isDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

// The Content-Length when it frames the body: without a coding (a coding
// decides where the body ends, RFC 9112, section 6.3), with lengths that
// agree, and not for a 204 (which ends at its header); else 0.
int64_t framedLength(const ResponseFields& fields) {
    return fields.coding == Coding::kNone && !fields.lengthsDiffer && fields.statusCode != "204"
               ? fields.contentLength
               : 0;
}

}  // namespace

Verdict judgeResponse(const ResponseFields& fields, int32_t resumeMode, int64_t existingSize) {
    Verdict verdict;
    const bool resume = resumeMode != 0;
    const bool plain = fields.coding == Coding::kNone;
    const Estring& status = fields.statusCode;
    verdict.length = framedLength(fields);
    verdict.chunked = fields.coding == Coding::kChunked;

    // A 416 for the file's length, or a 200 of exactly its size from a
    // server that does not do ranges: the file is whole.
    if (resume && !fields.cut &&
        ((status == "416" && fields.completeLength == existingSize) ||
         (status == "200" && plain && !fields.lengthsDiffer && verdict.length == existingSize))) {
        verdict.body = Verdict::Body::kComplete;
        return verdict;
    }

    const bool wanted =
        resume ? status == "206" && fields.rangeStart == existingSize : status == "200";
    verdict.codingRefused = wanted && fields.coding == Coding::kUnsupported;
    verdict.lengthsConflict = wanted && plain && fields.lengthsDiffer;
    const bool taken = wanted && !verdict.codingRefused && !verdict.lengthsConflict;
    if (taken && resume && plain && verdict.length <= 0 && fields.rangeLast >= fields.rangeStart) {
        // The range starts at existingSize, above 0, so the count fits.
        verdict.length = fields.rangeLast - fields.rangeStart + 1;
    }
    // Without a status line there is no answer to report, only a header
    // that never came.
    const bool answered = fields.statusLine;
    verdict.headerCut = fields.cut || !answered;
    // A fresh download takes only a 200, and a 204 has nothing to take; a
    // resume reports its refusal on its own.
    verdict.httpError =
        answered && (resume ? status.at(0) != '2' : status != "200" && status != "204");
    verdict.oldVersion =
        answered && resume && strtod(fields.httpVersion.text, nullptr) < kVersionThreshold;
    verdict.resumeRefused = resume && !taken;
    if (taken) {
        verdict.body = Verdict::Body::kTake;
    } else if (!resume && status == "204") {
        verdict.body = Verdict::Body::kNoContent;
    }
    return verdict;
}

Verdict judgeTunnelAnswer(const ResponseFields& fields, int32_t resumeMode) {
    Verdict verdict;
    const Estring& status = fields.statusCode;
    const bool successful = status.length() == kStatusLength && status.at(0) == '2' &&
                            isDigit(status.at(1)) && isDigit(status.at(2));
    if (successful && !fields.cut) {
        verdict.body = Verdict::Body::kTake;
        return verdict;
    }
    verdict.length = framedLength(fields);
    verdict.chunked = fields.coding == Coding::kChunked;
    verdict.headerCut = fields.cut;
    verdict.httpError = !successful;
    verdict.resumeRefused = resumeMode != 0;
    return verdict;
}

bool bodyIncomplete(const Verdict& verdict, int64_t bytesReceived, bool lastChunkSeen) {
    return bytesReceived < verdict.length || (verdict.chunked && !lastChunkSeen) ||
           verdict.headerCut;
}
