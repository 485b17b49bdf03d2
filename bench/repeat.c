/*
 * repeat: runs a command COUNT times in a row and appends one line to
 * REPORT_FILE:
 *
 *   wall_seconds user_seconds system_seconds peak_rss_kib
 *
 * wall is the sum over the runs of fork-to-exit time, user and system the sum
 * of the runs' CPU times, peak_rss the largest maximum resident set size of
 * any run (from wait4's rusage, so only the command itself counts, not this
 * wrapper or a shell). Before each run REMOVE_PATH is deleted, unless it is
 * "-", so that every run starts without an output file. Standard input,
 * output and error are passed on to the command unchanged.
 *
 * Usage: repeat COUNT REPORT_FILE REMOVE_PATH command [argument...]
 * Exit code 0, or 1 when a run failed (its exit code is named on stderr).
 */
#define _DEFAULT_SOURCE

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double seconds(struct timeval value) {
    return (double)value.tv_sec + (double)value.tv_usec / 1e6;
}

static double now(void) {
    struct timespec reading;
    clock_gettime(CLOCK_MONOTONIC, &reading);
    return (double)reading.tv_sec + (double)reading.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: repeat COUNT REPORT_FILE REMOVE_PATH command [argument...]\n");
        return 1;
    }
    long count = strtol(argv[1], NULL, 10);
    const char* reportName = argv[2];
    const char* removePath = argv[3];
    char** command = argv + 4;

    double wall = 0;
    double user = 0;
    double system = 0;
    long peakRss = 0;
    for (long run = 0; run < count; ++run) {
        if (strcmp(removePath, "-") != 0 && unlink(removePath) != 0 && errno != ENOENT) {
            perror(removePath);
            return 1;
        }
        double start = now();
        pid_t child = fork();
        if (child < 0) {
            perror("fork");
            return 1;
        }
        if (child == 0) {
            execvp(command[0], command);
            perror(command[0]);
            _exit(127);
        }
        int status = 0;
        struct rusage usage;
        while (wait4(child, &status, 0, &usage) < 0) {
            if (errno != EINTR) {
                perror("wait4");
                return 1;
            }
        }
        wall += now() - start;
        user += seconds(usage.ru_utime);
        system += seconds(usage.ru_stime);
        if (usage.ru_maxrss > peakRss) {
            peakRss = usage.ru_maxrss;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "repeat: %s failed (status %d) in run %ld\n", command[0], status,
                    run + 1);
            return 1;
        }
    }

    FILE* report = fopen(reportName, "a");
    if (report == NULL) {
        perror(reportName);
        return 1;
    }
    fprintf(report, "%.6f %.6f %.6f %ld\n", wall, user, system, peakRss);
    return fclose(report) == 0 ? 0 : 1;
}
