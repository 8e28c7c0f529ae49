// The stand-in's batch interpreter on POSIX: reads the batch line by line and runs each line
// itself (set, exit) or as a program in a child process. The waiting RunBatch and the batch
// runner program both interpret a batch here.
#include "OSBatch.h"
#include "OSFiles.h"
#include "PosixBatch.h"
#include "PosixFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace dtn::os
{
namespace
{

// The interpreter's own copy of the environment, "NAME=value" entries. Assignments change only
// this copy, never the environment of the calling process.
using Environment = std::vector<std::string>;

char Lower(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

bool LessNoCase(const std::string& a, const std::string& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
    {
        const char x = Lower(a[i]);
        const char y = Lower(b[i]);
        if (x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    return a.size() < b.size();
}

std::string NameOf(const std::string& entry)
{
    return entry.substr(0, entry.find('='));
}

std::string TrimBlanks(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Set when a line's output could not be written to its file (full disk, a refused target): the
// batch then ran, but what it was to record is lost, which its caller must learn.
thread_local bool tOutputLost = false;

// Writes all of the text to the descriptor. False when it could not.
bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Where standard output and standard error of one line go, and the files opened for it.
struct Streams
{
    int out = 1;
    int err = 2;
    std::vector<int> opened;

    Streams() = default;
    Streams(const Streams&) = delete;
    Streams& operator=(const Streams&) = delete;
    ~Streams()
    {
        for (int fd : opened)
            if (!CloseOutputFile(fd))
                tOutputLost = true;
    }
};

// Opens the line's files left to right (each one is created or truncated, as cmd does, even
// when a later redirection of the same descriptor replaces it). Descriptor 1 or 2 ends at its
// last file redirection; "N>&M" makes N follow M's final target, so that "2>&1 >> F" sends
// both into F, as the Windows interpreter does for the client's "set 2>&1 X >> F". Two
// descriptors that follow each other stay where they were. False when a file cannot be opened.
bool OpenStreams(const std::vector<Redirection>& redirections, Streams& s)
{
    int file[3] = {-1, -1, -1};
    int follows[3] = {0, 0, 0};
    for (const Redirection& r : redirections)
    {
        if (r.follows == r.fd)
            continue; // "1>&1" changes nothing
        if (r.follows != 0)
        {
            follows[r.fd] = r.follows;
            file[r.fd] = -1;
            continue;
        }
        // Never through a link, never blocking on a pipe planted at the name: owner-only files.
        // A missing folder loses the line's output as cmd does; anything else refused is an
        // output the batch's caller must hear about.
        const int fd = OpenOutputFile(r.target, r.append);
        if (fd < 0)
        {
            if (errno != ENOENT)
                tOutputLost = true;
            return false;
        }
        s.opened.push_back(fd);
        file[r.fd] = fd;
        follows[r.fd] = 0;
    }
    int target[3] = {0, 1, 2};
    for (int n = 1; n <= 2; ++n)
    {
        const int m = follows[n];
        if (file[n] >= 0)
            target[n] = file[n];
        else if (m != 0 && m != n && follows[m] == 0)
            target[n] = file[m] >= 0 ? file[m] : m;
    }
    s.out = target[1];
    s.err = target[2];
    return true;
}

void Assign(Environment& env, const std::string& name, const std::string& value)
{
    // Names compare case-insensitively, as on Windows; the variable keeps its first spelling.
    std::string stored = name;
    bool found = false;
    for (auto it = env.begin(); it != env.end();)
    {
        if (EqualNoCase(NameOf(*it), name))
        {
            if (!found)
                stored = NameOf(*it);
            found = true;
            it = env.erase(it);
        }
        else
            ++it;
    }
    if (!value.empty())
        env.push_back(stored + "=" + value);
}

// "set" with the rest of the line: an assignment NAME=value (an empty value removes the
// variable), else a listing of the variables whose names begin with the argument.
void RunSet(std::string arg, Environment& env, const Streams& s)
{
    arg = TrimBlanks(arg);
    if (!arg.empty() && arg[0] == '"')
    {
        const size_t close = arg.rfind('"');
        arg = close == 0 ? arg.substr(1) : arg.substr(1, close - 1);
    }
    const size_t equal = arg.find('=');
    if (equal != std::string::npos)
    {
        if (equal == 0)
            WriteAll(s.err, "The syntax of the command is incorrect.\n");
        else
            Assign(env, arg.substr(0, equal), arg.substr(equal + 1));
        return;
    }
    std::vector<std::string> matches;
    for (const std::string& entry : env)
        if (StartsWithNoCase(NameOf(entry), arg))
            matches.push_back(entry);
    if (matches.empty())
    {
        if (!arg.empty() && !WriteAll(s.err, "Environment variable " + arg + " not defined\n") &&
            s.err > 2)
        {
            const int error = errno;
            posix::FailErrno("cannot write the output of", "\"set " + arg + "\"", error);
            tOutputLost = true;
        }
        return;
    }
    std::sort(matches.begin(), matches.end(),
              [](const std::string& a, const std::string& b)
              {
                  const std::string na = NameOf(a);
                  const std::string nb = NameOf(b);
                  if (LessNoCase(na, nb) || LessNoCase(nb, na))
                      return LessNoCase(na, nb);
                  return na < nb;
              });
    std::string listing;
    for (const std::string& entry : matches)
        listing += entry + "\n";
    // A listing that does not fit (full disk) is taken back whole rather than left cut.
    struct stat before;
    const bool toFile = s.out > 2 && fstat(s.out, &before) == 0 && S_ISREG(before.st_mode);
    if (!WriteAll(s.out, listing) && s.out > 2)
    {
        const int error = errno;
        posix::Why why = posix::ErrnoWhy(error);
        if (toFile && ftruncate(s.out, before.st_size) != 0)
            why.detail += "; a part of it is left";
        posix::Fail("cannot write the output of", "\"set " + arg + "\"", why);
        tOutputLost = true;
    }
}

// Runs the program in a child process with the line's streams and the interpreter's
// environment, and waits for it. Returns its exit code (127 when it could not be run).
int RunProgram(const std::vector<std::string>& args, const Environment& env, const Streams& s)
{
    const std::string program = NativePath(args[0]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (size_t i = 1; i < args.size(); ++i)
        argv.push_back(const_cast<char*>(args[i].c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return 127;
    // Descriptor 1 first: when 2 follows the inherited 1, 1 is left as it is.
    bool ready = (s.out == 1 || posix_spawn_file_actions_adddup2(&actions, s.out, 1) == 0) &&
                 (s.err == 2 || posix_spawn_file_actions_adddup2(&actions, s.err, 2) == 0);
    posix_spawnattr_t attributes;
    const bool haveAttributes = posix_spawnattr_init(&attributes) == 0;
    sigset_t none;
    sigemptyset(&none);
    ready = ready && haveAttributes && posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK) == 0;
    // posix_spawnp shares the interpreter's memory until the exec instead of copying it, and
    // reports a program that could not be run as its result.
    pid_t pid = -1;
    const int failed =
        ready ? posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data())
              : EINVAL;
    if (haveAttributes)
        posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
    {
        WriteAll(s.err, "'" + args[0] +
                            "' is not recognized as an internal or external command,\n"
                            "operable program or batch file.\n");
        return 127;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return 0;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Interprets one line. True when the batch ends here ("exit"), with its code in oExitCode.
bool RunLine(std::string line, Environment& env, int& oExitCode)
{
    size_t start = 0;
    while (start < line.size() && (IsBlank(line[start]) || line[start] == '@'))
        ++start;
    line.erase(0, start);
    if (line.empty() || line[0] == ':')
        return false;
    size_t wordEnd = 0;
    while (wordEnd < line.size() && !IsBlank(line[wordEnd]))
        ++wordEnd;
    if (EqualNoCase(line.substr(0, wordEnd), "rem"))
        return false;

    ParsedLine parsed;
    if (!ParseLine(line, parsed))
    {
        WriteAll(2, "The syntax of the command is incorrect.\n");
        return false;
    }
    const std::vector<std::string>& tokens = parsed.tokens;
    if (tokens.empty())
        return false;
    const std::string& command = tokens[0];
    if (EqualNoCase(command, "echo") && tokens.size() == 2 &&
        (EqualNoCase(tokens[1], "off") || EqualNoCase(tokens[1], "on")))
        return false;
    if (EqualNoCase(command, "exit"))
    {
        size_t at = 1;
        if (at < tokens.size() && EqualNoCase(tokens[at], "/b"))
            ++at;
        oExitCode = 0;
        if (at < tokens.size() && !tokens[at].empty())
        {
            errno = 0;
            char* end = nullptr;
            const long n = std::strtol(tokens[at].c_str(), &end, 10);
            if (errno == 0 && *end == '\0' && n >= INT_MIN && n <= INT_MAX)
                oExitCode = static_cast<int>(n);
        }
        return true;
    }

    Streams streams;
    if (!OpenStreams(parsed.redirections, streams))
    {
        // The line's output has nowhere to go: it is skipped, as cmd does.
        WriteAll(2, "The system cannot find the path specified.\n");
        return false;
    }
    if (EqualNoCase(command, "set"))
    {
        // The argument is the raw rest of the line, so that a value keeps its blanks.
        std::string rest = TrimBlanks(parsed.text);
        size_t end = 0;
        while (end < rest.size() && !IsBlank(rest[end]))
            ++end;
        RunSet(rest.substr(end), env, streams);
        return false;
    }
    RunProgram(tokens, env, streams);
    return false;
}

struct CloseFile
{
    void operator()(FILE* f) const { std::fclose(f); }
};

// The buffer that getline(3) grows.
struct LineBuffer
{
    char* data = nullptr;
    size_t capacity = 0;
    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() { std::free(data); }
};

// Interprets the batch to its end or its "exit". False when reading it failed.
bool Interpret(int fd, int& oExitCode)
{
    oExitCode = 1;
    std::unique_ptr<FILE, CloseFile> file(fdopen(fd, "r"));
    if (!file)
    {
        const int error = errno;
        close(fd);
        return posix::FailErrno("cannot read", "the batch", error);
    }
    Environment env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        env.emplace_back(*e);

    LineBuffer buffer;
    tOutputLost = false;
    int code = 0;
    bool ended = false;
    ssize_t n;
    while (!ended && (n = getline(&buffer.data, &buffer.capacity, file.get())) >= 0)
    {
        std::string line(buffer.data, static_cast<size_t>(n));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        ended = RunLine(line, env, code);
    }
    if (!ended && std::ferror(file.get()) != 0)
    {
        const int error = errno;
        return posix::FailErrno("cannot read", "the batch", error);
    }
    oExitCode = code;
    return !tOutputLost;
}
} // namespace

bool RunOpenBatch(int descriptor, int& oExitCode)
{
    oExitCode = 1;
    if (descriptor < 0)
        return RecordFailure("cannot read", "the batch", Condition::NotFound);
    try
    {
        return Interpret(descriptor, oExitCode);
    }
    catch (...)
    {
        oExitCode = 1;
        return RecordFailure("cannot run", "the batch", Condition::NoMemory);
    }
}

} // namespace dtn::os
