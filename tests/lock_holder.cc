// Holds an exclusive BSD flock on the file named by its one argument (made
// when missing) until a signal ends it: the other run of a test on a busy
// output file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    const int file = open(argv[1], O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (file < 0 || flock(file, LOCK_EX) != 0) {
        return 1;
    }
    for (;;) {
        pause();
    }
}
