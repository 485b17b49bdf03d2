/*
 * floor_probe: the least a download with fetchwick's console and receive
 * rules can cost. It makes the system calls those rules require and nothing
 * else:
 *
 *   - one socket, one connect, one send of the request;
 *   - one recv of at most 1024 bytes per refill, header and body alike;
 *   - one progress line ("Progress: ..." with the same text as fetchwick's,
 *     formatted by snprintf, clock read included) written to standard output with one write every
 *     256 body bytes and at the announced length;
 *   - the console text around it (connection, request echo, header echo) in
 *     one write per step;
 *   - file writes in large blocks.
 *
 * Usage: floor_probe http://A.B.C.D:PORT/PATH OUTPUT_FILE
 * As fetchwick does, it resumes OUTPUT_FILE when it holds at least one byte
 * (Range: bytes=N-, a 206 answer appended) and else creates it. Only what the
 * benchmark needs is handled: a dotted-decimal host, a body with
 * Content-Length, no chunked coding, no proxy, no credentials.
 *
 * Exit codes: 0 the body arrived in full; 1 anything else (reported on
 * standard error).
 */
#define _FILE_OFFSET_BITS 64
#define _POSIX_C_SOURCE 200809L

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum {
    kReceiveSize = 1024,     /* one recv per refill, at most this much */
    kProgressMask = 0xFF,    /* a progress line every 256 bytes */
    kFileBlock = 256 * 1024, /* bytes per write to the output file */
    kHeaderMax = 16 * 1024,  /* header block kept for its echo */
    kLineMax = 512,          /* one progress line, formatted */
};

/* FETCHWICK_VERSION: the version of the fetchwick measured, as bench/run.sh
 * reads it from that program's banner. */
#ifndef FETCHWICK_VERSION
#error "build with -DFETCHWICK_VERSION='\"x.y\"' (bench/run.sh does)"
#endif
static const char kUserAgent[] = "User-agent: Fetchwick/" FETCHWICK_VERSION " (OS/2)\r\n";

static int outputFd = -1;
static char fileBlock[kFileBlock];
static size_t blockFill = 0;

static int64_t bytesReceived = 0;
static int64_t contentLength = 0;
static uint32_t startTime = 0;

static void fail(const char* what) {
    fprintf(stderr, "floor_probe: %s\n", what);
    exit(1);
}

static void failCall(const char* what) {
    fprintf(stderr, "floor_probe: %s: %s\n", what, strerror(errno));
    exit(1);
}

static void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t done = write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            failCall("write");
        }
        data += done;
        size -= (size_t)done;
    }
}

static void flushBlock(void) {
    writeAll(outputFd, fileBlock, blockFill);
    blockFill = 0;
}

static void putBytes(const char* data, size_t size) {
    while (size > 0) {
        size_t room = kFileBlock - blockFill;
        size_t step = size < room ? size : room;
        memcpy(fileBlock + blockFill, data, step);
        blockFill += step;
        data += step;
        size -= step;
        if (blockFill == kFileBlock) {
            flushBlock();
        }
    }
}

/* One formatted print per line, as few library calls as the text allows. */
static void printProgress(void) {
    char line[kLineMax];
    uint32_t now = (uint32_t)time(NULL);
    int used;
    if (contentLength != 0) {
        double percent = (double)bytesReceived / (double)contentLength * 100.0;
        if (now > startTime) {
            used = snprintf(line, sizeof line,
                            "Progress: %" PRId64 "/%" PRId64 " bytes %.2f%% %" PRIu64 " cps\t\t\r",
                            bytesReceived, contentLength, percent,
                            (uint64_t)bytesReceived / (now - startTime));
        } else {
            used =
                snprintf(line, sizeof line, "Progress: %" PRId64 "/%" PRId64 " bytes %.2f%%\t\t\r",
                         bytesReceived, contentLength, percent);
        }
    } else if (now > startTime) {
        used = snprintf(line, sizeof line, "Progress: %" PRId64 " %" PRIu64 " cps\t\t\r",
                        bytesReceived, (uint64_t)bytesReceived / (now - startTime));
    } else {
        used = snprintf(line, sizeof line, "Progress: %" PRId64 "\t\t\r", bytesReceived);
    }
    writeAll(STDOUT_FILENO, line, (size_t)used);
}

/* Hands body bytes to the file, with a progress line at every multiple of
 * 256 and at the announced length, as the byte-by-byte copy would print. */
static void takeBody(const char* data, size_t size) {
    while (size > 0) {
        int64_t stop = (bytesReceived | kProgressMask) + 1;
        if (contentLength > bytesReceived && contentLength < stop) {
            stop = contentLength;
        }
        size_t step = (size_t)(stop - bytesReceived);
        if (step > size) {
            step = size;
        }
        putBytes(data, step);
        bytesReceived += (int64_t)step;
        data += step;
        size -= step;
        if ((bytesReceived & kProgressMask) == 0 || bytesReceived == contentLength) {
            printProgress();
        }
    }
}

static ssize_t receive(int socketFd, char* buffer) {
    for (;;) {
        ssize_t got = recv(socketFd, buffer, kReceiveSize, 0);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

/* The value of header `name` (with its colon) in the block, skipping blanks;
 * NULL when absent. */
static const char* headerValue(const char* block, const char* name) {
    size_t nameLength = strlen(name);
    for (const char* line = block; *line != '\0';) {
        if (strncasecmp(line, name, nameLength) == 0) {
            const char* value = line + nameLength;
            while (*value == ' ' || *value == '\t') {
                ++value;
            }
            return value;
        }
        const char* end = strchr(line, '\n');
        if (end == NULL) {
            break;
        }
        line = end + 1;
    }
    return NULL;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: floor_probe http://A.B.C.D:PORT/PATH OUTPUT_FILE\n");
        return 1;
    }
    const char* url = argv[1];
    const char* outputName = argv[2];

    /* http://A.B.C.D:PORT/PATH */
    static const char kScheme[] = "http://";
    if (strncmp(url, kScheme, sizeof kScheme - 1) != 0) {
        fail("URL must start with http://");
    }
    const char* hostStart = url + sizeof kScheme - 1;
    const char* colon = strchr(hostStart, ':');
    const char* path = strchr(hostStart, '/');
    if (colon == NULL || path == NULL || colon > path) {
        fail("URL must be http://A.B.C.D:PORT/PATH");
    }
    char host[64];
    size_t hostLength = (size_t)(colon - hostStart);
    if (hostLength >= sizeof host) {
        fail("host too long");
    }
    memcpy(host, hostStart, hostLength);
    host[hostLength] = '\0';
    int port = atoi(colon + 1);

    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    if (inet_pton(AF_INET, host, &address.sin_addr) != 1) {
        fail("host must be dotted decimal");
    }

    /* The resume decision, as fetchwick makes it. */
    struct stat status;
    int64_t existingSize = 0;
    if (stat(outputName, &status) == 0 && status.st_size >= 1) {
        existingSize = (int64_t)status.st_size;
    }
    outputFd = open(outputName,
                    existingSize > 0 ? O_WRONLY | O_APPEND : O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (outputFd < 0) {
        failCall(outputName);
    }

    char request[1024];
    int requestLength =
        snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nConnection: close\r\nHost: %s:%d\r\n",
                 path, host, port);
    if (existingSize > 0) {
        requestLength += snprintf(request + requestLength, sizeof request - (size_t)requestLength,
                                  "Range: bytes=%" PRId64 "-\r\n", existingSize);
    }
    requestLength += snprintf(request + requestLength, sizeof request - (size_t)requestLength,
                              "%s\r\n", kUserAgent);

    char console[2048];
    int consoleLength =
        snprintf(console, sizeof console,
                 "Fetchwick v" FETCHWICK_VERSION "\n\nGetting %s\nOpening connection...", url);
    writeAll(STDOUT_FILENO, console, (size_t)consoleLength);

    int socketFd = socket(AF_INET, SOCK_STREAM, 0);
    if (socketFd < 0) {
        failCall("socket");
    }
    if (connect(socketFd, (struct sockaddr*)&address, sizeof address) != 0) {
        failCall("connect");
    }
    /* The echo shows the request's CR LF line ends as LF. */
    consoleLength = snprintf(console, sizeof console, "open\nSending request:\n\n\n");
    for (int i = 0; i < requestLength && consoleLength < (int)sizeof console; ++i) {
        if (request[i] != '\r') {
            console[consoleLength++] = request[i];
        }
    }
    for (int sent = 0; sent < requestLength;) {
        ssize_t done = send(socketFd, request + sent, (size_t)(requestLength - sent), MSG_NOSIGNAL);
        if (done < 0) {
            failCall("send");
        }
        sent += (int)done;
    }
    writeAll(STDOUT_FILENO, console, (size_t)consoleLength);

    /* The header block: refills of 1024 bytes until its empty line. */
    char buffer[kReceiveSize];
    static char header[kHeaderMax + 1];
    size_t headerLength = 0;
    size_t bodyStart = 0;
    ssize_t filled = 0;
    startTime = (uint32_t)time(NULL);
    for (;;) {
        filled = receive(socketFd, buffer);
        if (filled <= 0) {
            fail("header cut off");
        }
        size_t at = 0;
        int done = 0;
        while (at < (size_t)filled && !done) {
            char ch = buffer[at++];
            if (headerLength >= kHeaderMax) {
                fail("header too long");
            }
            header[headerLength++] = ch;
            if (ch == '\n') {
                /* an empty line (LF or CR LF alone) ends the block */
                if (headerLength == 1 || (headerLength >= 2 && header[headerLength - 2] == '\n') ||
                    (headerLength >= 3 && header[headerLength - 2] == '\r' &&
                     header[headerLength - 3] == '\n')) {
                    done = 1;
                }
            }
        }
        if (done) {
            bodyStart = at;
            break;
        }
    }
    header[headerLength] = '\0';

    /* Echo every header line with '>' in front, then an empty line. */
    static char echo[2 * kHeaderMax];
    size_t echoLength = 0;
    for (const char* line = header; *line != '\0';) {
        const char* end = strchr(line, '\n');
        size_t length = (size_t)(end - line);
        while (length > 0 && line[length - 1] == '\r') {
            --length;
        }
        if (length > 0) {
            echo[echoLength++] = '>';
            memcpy(echo + echoLength, line, length);
            echoLength += length;
            echo[echoLength++] = '\n';
        }
        line = end + 1;
    }
    echo[echoLength++] = '\n';
    writeAll(STDOUT_FILENO, echo, echoLength);

    int statusCode = strncmp(header, "HTTP/", 5) == 0 && strchr(header, ' ') != NULL
                         ? atoi(strchr(header, ' ') + 1)
                         : 0;
    const char* lengthText = headerValue(header, "Content-Length:");
    contentLength = lengthText != NULL ? strtoll(lengthText, NULL, 10) : 0;
    if (existingSize > 0) {
        const char* range = headerValue(header, "Content-Range:");
        if (statusCode != 206 || range == NULL || strncmp(range, "bytes ", 6) != 0 ||
            strtoll(range + 6, NULL, 10) != existingSize) {
            fail("Could not resume transfer");
        }
    } else if (statusCode != 200) {
        fail("HTTP error");
    }

    takeBody(buffer + bodyStart, (size_t)filled - bodyStart);
    for (;;) {
        filled = receive(socketFd, buffer);
        if (filled <= 0) {
            break;
        }
        takeBody(buffer, (size_t)filled);
    }
    if (filled < 0) {
        failCall("recv");
    }
    writeAll(STDOUT_FILENO, "\n", 1);
    flushBlock();
    close(socketFd);
    if (close(outputFd) != 0) {
        failCall("close");
    }
    if (bytesReceived < contentLength) {
        fail("connection closed before completion");
    }
    return 0;
}
