#include "driver/last_byte_check.h"

#include <algorithm>

#include "driver/chunk_decoder.h"
#include "driver/request.h"
#include "driver/response_header.h"
#include "driver/tunnel.h"
#include "platform/file.h"

namespace {

// The first byte of the body that follows the header on connection, chunked
// or not: 0 to 255, or -1 when there is none.
int32_t firstBodyByte(URL& connection, const ResponseFields& fields) {
    if (fields.coding == Coding::kChunked) {
        ChunkDecoder chunks;
        int64_t next;
        while ((next = chunks.take(connection.readByte())) == ChunkDecoder::kMoreFraming) {
        }
        if (next == ChunkDecoder::kBodyEnd) {
            return -1;
        }
    }
    return connection.readByte();
}

}  // namespace

Verdict checkLastByte(RunState& run, const Verdict& verdict) {
    if (verdict.body != Verdict::Body::kLastByte) {
        return verdict;
    }
    Verdict refused = verdict;
    refused.body = Verdict::Body::kRefused;
    // The 416's text was passed over for the check; nothing of it is read.
    refused.empty = true;
    const int64_t last = run.existingSize - 1;
    const int32_t byte = platform::readOutputByte(run.outputName.text, run.outputFile, last);
    if (byte < 0) {
        return refused;
    }
    // The same host or proxy as the first request, at the addresses it was
    // found at then: its name is not looked up again.
    const URL& first = *run.connectionUrl;
    URL connection(run.requestProxy.length() != 0 ? run.requestProxy : run.requestUrl,
                   URL::Lookup::kNever);
    std::copy(first.addresses, first.addresses + first.addressCount, connection.addresses);
    connection.addressCount = first.addressCount;
    connection.idleLimit = run.idleLimit;
    if (connection.resolveFailed ||
        (throughTunnel(run) && openTunnel(run, connection) != Step::kDone) ||
        sendRequest(run, connection, last) != Step::kDone) {
        return refused;
    }
    ResponseFields fields;
    readHeaderBlock(connection, fields);
    // The request carried If-Range as the first did.
    if (lastByteShowsChange(fields, run.keptValidator)) {
        Verdict changed;
        changed.fileChanged = true;
        return changed;
    }
    if (!answersLastByte(fields, run.existingSize) || firstBodyByte(connection, fields) != byte) {
        return refused;
    }
    Verdict complete;
    complete.body = Verdict::Body::kFileComplete;
    return complete;
}
