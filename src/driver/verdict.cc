#include "driver/verdict.h"

#include <cstdlib>
#include <cstring>

#include "text/digits.h"
#include "text/http_date.h"

namespace {

constexpr double kVersionThreshold = 1.1;

// Whether the Content-Length frames the body: there is one, no coding (a
// coding decides where the body ends, RFC 9112, section 6.3), its items are
// numbers that agree, and the status is not 204, which ends at its header.
bool framesBody(const ResponseFields& fields, const ContentLengths& lengths) {
    return fields.coding == Coding::kNone && lengths.seen && !lengths.conflict &&
           !lengths.invalid && fields.statusCode != "204";
}

// Sets what frames the body (its length, whether that is 0, its coding) as
// the fields give it; returns whether the Content-Length frames it.
bool setFraming(Verdict& verdict, const ResponseFields& fields, const ContentLengths& lengths) {
    const bool lengthFrames = framesBody(fields, lengths);
    verdict.length = lengthFrames ? lengths.last : 0;
    verdict.empty = lengthFrames && lengths.last == 0;
    verdict.chunked = fields.coding == Coding::kChunked;
    return lengthFrames;
}

// A strong entity tag (RFC 9110, section 8.8.3): a quote, then bytes 0x21,
// 0x23-0x7E or 0x80-0xFF, then a quote.
bool isStrongTag(const Estring& tag) {
    const int32_t length = tag.length();
    if (length < 2 || tag.at(0) != '"' || tag.at(static_cast<uint32_t>(length - 1)) != '"') {
        return false;
    }
    for (int32_t i = 1; i < length - 1; ++i) {
        const unsigned char ch = static_cast<unsigned char>(tag.at(static_cast<uint32_t>(i)));
        if (ch < 0x21 || ch == '"' || ch == 0x7F) {
            return false;
        }
    }
    return true;
}

// A kept validator is a tag when it is quoted, else a date.
bool isTag(const Estring& kept) {
    return kept.at(0) == '"';
}

// Byte for byte: tags compare with letter case (RFC 9110, section 8.8.3.2).
bool sameBytes(const Estring& a, const Estring& b) {
    return strcmp(a.text, b.text) == 0;
}

// A whole answer read, with the status line it answers with.
bool readWhole(const ResponseFields& fields) {
    return !fields.cut && !fields.tooLong && fields.statusLine;
}

}  // namespace

Estring answerValidator(const ResponseFields& fields) {
    if (fields.etag.length() <= kMaxValidatorLength && isStrongTag(fields.etag)) {
        return fields.etag;
    }
    const int64_t modified = readHttpDate(fields.lastModified.text);
    const int64_t date = readHttpDate(fields.date.text);
    if (modified >= 0 && date >= 0 && date - modified >= 1 &&
        fields.lastModified.length() <= kMaxValidatorLength) {
        return fields.lastModified;
    }
    return Estring();
}

bool isValidator(const Estring& kept) {
    return kept.length() <= kMaxValidatorLength &&
           (isStrongTag(kept) || readHttpDate(kept.text) >= 0);
}

bool otherVersion(const ResponseFields& fields, const Estring& kept) {
    if (kept.length() == 0) {
        return false;
    }
    if (isTag(kept)) {
        return isStrongTag(fields.etag) && !sameBytes(fields.etag, kept);
    }
    const int64_t modified = readHttpDate(fields.lastModified.text);
    return modified >= 0 && modified != readHttpDate(kept.text);
}

bool sameVersion(const ResponseFields& fields, const Estring& kept) {
    if (kept.length() == 0) {
        return false;
    }
    if (isTag(kept)) {
        return sameBytes(fields.etag, kept);
    }
    const int64_t modified = readHttpDate(fields.lastModified.text);
    return modified >= 0 && modified == readHttpDate(kept.text);
}

ContentLengths readContentLengths(const ResponseFields& fields) {
    ContentLengths lengths;
    const char* item = fields.lengthItems.c_str();
    for (const char* end; (end = strchr(item, ',')) != nullptr; item = end + 1) {
        int64_t number = 0;
        if (readCount(item, &number) != end) {
            lengths.invalid = true;
            continue;
        }
        lengths.conflict = lengths.conflict || (lengths.seen && number != lengths.last);
        lengths.last = number;
        lengths.seen = true;
    }
    return lengths;
}

Verdict judgeResponse(const ResponseFields& fields, int32_t resumeMode, int64_t existingSize,
                      const Estring& kept) {
    Verdict verdict;
    if (fields.tooLong) {
        verdict.headerTooLong = true;
        return verdict;
    }
    const bool resume = resumeMode != 0;
    // A server that honours If-Range answers another version whole.
    Verdict changed;
    changed.fileChanged = true;
    const bool checked = resume && kept.length() != 0 && readWhole(fields);
    if (checked && fields.statusCode == "200" && !sameVersion(fields, kept)) {
        return changed;
    }
    const bool other = checked && otherVersion(fields, kept);
    const bool plain = fields.coding == Coding::kNone;
    const Estring& status = fields.statusCode;
    const ContentLengths lengths = readContentLengths(fields);
    // Lengths that differ, or that are no number, frame nothing.
    const bool lengthFrames = setFraming(verdict, fields, lengths);

    // A 416 for the file's length, or a 200 of exactly its size from a
    // server that does not do ranges: the file is whole.
    if (resume && !fields.cut &&
        ((status == "416" && fields.unsatisfiedTotal == existingSize) ||
         (status == "200" && lengthFrames && verdict.length == existingSize))) {
        if (other) {
            return changed;
        }
        verdict.body = Verdict::Body::kFileComplete;
        verdict.empty = false;
        return verdict;
    }

    bool wanted = status == "200";
    int64_t rangeLength = 0;
    // A resume's 206 whose range is of no form that continues the file, and
    // that tells the file's size as the total or no total: some servers
    // answer a range from the end of a complete file so ("bytes N-(N-1)/N",
    // "bytes */N"), and the last byte decides.
    bool wholeMaybe = false;
    if (resume) {
        // A range that disagrees with itself or with its length says nothing
        // the file can be continued with. It starts at existingSize, above 0,
        // so the count fits.
        const bool continues = fields.rangeStart == existingSize &&
                               fields.rangeLast >= fields.rangeStart &&
                               (fields.rangeTotal < 0 || fields.rangeLast < fields.rangeTotal);
        const int64_t total = fields.rangeTotal >= 0 ? fields.rangeTotal : fields.unsatisfiedTotal;
        wholeMaybe = status == "206" && !continues && (total < 0 || total == existingSize);
        wanted = status == "206" && continues;
        rangeLength = wanted ? fields.rangeLast - fields.rangeStart + 1 : 0;
        // A range of another version continues nothing either.
        wanted = wanted && (!lengthFrames || lengths.last == rangeLength) && !other;
    }
    verdict.codingRefused = wanted && fields.coding == Coding::kUnsupported;
    verdict.lengthInvalid = wanted && plain && lengths.invalid;
    verdict.lengthsConflict = wanted && plain && lengths.conflict && !lengths.invalid;
    const bool taken =
        wanted && !verdict.codingRefused && !verdict.lengthInvalid && !verdict.lengthsConflict;
    if (taken && resume) {
        verdict.length = rangeLength;
        verdict.rangeShort = fields.rangeTotal >= 0 && fields.rangeLast < fields.rangeTotal - 1;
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
        verdict.body = verdict.empty ? Verdict::Body::kEmpty : Verdict::Body::kTake;
        // A fresh file gets this answer's validator, or loses one it had; a
        // resumed file that kept none gains this one; a kept one stays.
        if (!resume || kept.length() == 0) {
            verdict.validator = answerValidator(fields);
            verdict.storeValidator = !resume || verdict.validator.length() != 0;
        }
    } else if (!resume && status == "204") {
        verdict.body = Verdict::Body::kNoContent;
    } else if (resume && !fields.cut &&
               ((status == "416" && fields.unsatisfiedTotal < 0) || wholeMaybe)) {
        // Many servers tell no length with their 416: the file may be whole.
        if (other) {
            return changed;
        }
        verdict.body = Verdict::Body::kLastByte;
    }
    return verdict;
}

Verdict judgeTunnelAnswer(const ResponseFields& fields, int32_t resumeMode) {
    Verdict verdict;
    const bool successful = isStatusClass(fields.statusCode, '2');
    if (fields.tooLong) {
        verdict.headerTooLong = true;
        return verdict;
    }
    if (successful && !fields.cut) {
        verdict.body = Verdict::Body::kTake;
        return verdict;
    }
    setFraming(verdict, fields, readContentLengths(fields));
    // Without a status line there is no answer to report, only a header
    // that never came.
    verdict.headerCut = fields.cut || !fields.statusLine;
    verdict.httpError = fields.statusLine && !successful;
    verdict.resumeRefused = resumeMode != 0;
    return verdict;
}

bool answersLastByte(const ResponseFields& fields, int64_t existingSize) {
    const int64_t last = existingSize - 1;
    const ContentLengths lengths = readContentLengths(fields);
    const bool lengthFits = fields.coding == Coding::kChunked ||
                            (fields.coding == Coding::kNone && !lengths.invalid &&
                             !lengths.conflict && (!lengths.seen || lengths.last == 1));
    return !fields.cut && !fields.tooLong && fields.statusCode == "206" &&
           fields.rangeStart == last && fields.rangeLast == last &&
           fields.rangeTotal == existingSize && lengthFits;
}

bool lastByteShowsChange(const ResponseFields& fields, const Estring& kept) {
    return kept.length() != 0 && readWhole(fields) &&
           ((fields.statusCode == "200" && !sameVersion(fields, kept)) ||
            otherVersion(fields, kept));
}
