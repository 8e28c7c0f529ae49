// dtn_bench_measure RESULT PROGRAM [ARG...]: runs the program (searched on PATH) to its end and
// writes "SECONDS PEAK_KIB EXIT_CODE" to the file RESULT. The peak resident memory the kernel
// reports for a process counts the memory of the process it was started from; this launcher is
// small and statically linked, so the figure is the program's own.
// dtn_bench_measure --pause: waits for a signal; the process-count scan fills /proc with these.
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc == 2 && argv[1][0] == '-' && argv[1][1] == '-' && argv[1][2] == 'p')
    {
        ::pause();
        return 0;
    }
    if (argc < 3)
    {
        std::fputs("usage: dtn_bench_measure RESULT PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    timespec start{}, end{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = ::fork();
    if (pid < 0)
        return 1;
    if (pid == 0)
    {
        ::execvp(argv[2], argv + 2);
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage
    {
    };
    while (::wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            return 1;
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    const double seconds =
        static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    std::FILE* result = std::fopen(argv[1], "w");
    if (result == nullptr)
        return 1;
    std::fprintf(result, "%.9f %ld %d\n", seconds, usage.ru_maxrss,
                 WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return std::fclose(result) == 0 ? 0 : 1;
}
