// URL's reading: the receive buffer, and the bytes and lines read through it.
#include <cstdio>

#include "net/url.h"
#include "platform/socket.h"
#include "text/piece_writer.h"

namespace {

constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';

}  // namespace

int32_t URL::receive(char* buffer, int32_t size) {
    // A connection whose receive failed carries nothing more: after a
    // time-out, asking again would only wait another whole limit.
    if (receiveFailed) {
        return 0;
    }
    const int32_t received = platform::recv(socketHandle, buffer, size, 0);
    if (received < 0) {
        receiveFailed = true;
        reportSocketError("receiving data");
    }
    return received > 0 ? received : 0;
}

bool URL::refill() {
    std::fflush(stdout);
    const int32_t received = receive(receiveBuffer, kReceiveBufferSize);
    if (received == 0) {
        return false;
    }
    bufferFill = received;
    bufferPos = 0;
    return true;
}

int32_t URL::readLine(Estring& line, int64_t& budget) {
    line = "";
    // kept counts the characters stored; a NUL byte is read but stores
    // nothing. Past kMaxLineLength the line is still read to its end, so that
    // an endless line costs time but no memory.
    int32_t kept = 0;
    bool readAny = false;
    {
        PieceWriter writer(line);
        while (budget > 0) {
            const int32_t byte = readByte();
            if (byte == -1) {
                break;
            }
            --budget;
            readAny = true;
            if (byte == kLineFeed) {
                break;
            }
            if (byte != 0 && kept < kMaxLineLength) {
                writer.put(static_cast<char>(byte));
                ++kept;
            }
        }
    }
    if (!readAny) {
        return -1;
    }
    while (kept > 0 && (line.at(static_cast<uint32_t>(kept) - 1) == kCarriageReturn ||
                        line.at(static_cast<uint32_t>(kept) - 1) == kLineFeed)) {
        --kept;
        line.at(static_cast<uint32_t>(kept)) = '\0';
    }
    return kept;
}
