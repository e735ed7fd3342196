// What one program's run costs the machine, for bench/side_by_side: runs the
// command (standard input, output and error are its own), waits for it and
// writes one line to OUTFILE:
//
//   <user us> <system us> <voluntary context switches> <involuntary context switches>
//
// taken from wait4(), so every thread of the program counts, to the microsecond
// (/proc/<pid>/stat and time(1) give hundredths of a second, too coarse for a
// few hundred records). Exits with the command's status, or 125 when the
// command could not be run or ended by a signal.
//
//   qvn_bench_rusage OUTFILE COMMAND [ARG...]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: qvn_bench_rusage OUTFILE COMMAND [ARG...]\n");
        return 125;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        std::fprintf(stderr, "qvn_bench_rusage: fork: %s\n", std::strerror(errno));
        return 125;
    }
    if (child == 0) {
        ::execvp(argv[2], argv + 2);
        std::fprintf(stderr, "qvn_bench_rusage: %s: %s\n", argv[2], std::strerror(errno));
        ::_exit(125);
    }
    int status = 0;
    rusage use{};
    pid_t done;
    while ((done = ::wait4(child, &status, 0, &use)) < 0 && errno == EINTR) {
    }
    if (done != child) {
        std::fprintf(stderr, "qvn_bench_rusage: wait4: %s\n", std::strerror(errno));
        return 125;
    }
    if (!WIFEXITED(status)) {
        std::fprintf(stderr, "qvn_bench_rusage: %s ended by signal %d\n", argv[2], WTERMSIG(status));
        return 125;
    }
    auto us = [](const timeval &t) { return (long long)t.tv_sec * 1000000 + t.tv_usec; };
    std::FILE *out = std::fopen(argv[1], "w");
    if (out == nullptr || std::fprintf(out, "%lld %lld %ld %ld\n", us(use.ru_utime), us(use.ru_stime), use.ru_nvcsw,
                                       use.ru_nivcsw) < 0 ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "qvn_bench_rusage: cannot write %s\n", argv[1]);
        return 125;
    }
    return WEXITSTATUS(status);
}
