// dtn_bench_tree KIND FOLDER: writes a synthetic client tree into FOLDER (which must not exist).
//   logs      2,000 files, 200 MiB in 100 folders whose names hold + , ; = [ ]
//   settings  20,000 files of 100 B to 4 KiB in 500 folders (25 folders of 20): few parents,
//             many subfolders
//   wide      19,500 files of 100 B to 4 KiB in 1,500 folders (500 folders of 3): many parents,
//             few subfolders
//   flat      20,000 files of 100 B to 4 KiB in one folder
//   deep      20,000 files of 100 B to 4 KiB, 20 in each of 1,000 nested folders
//   huge      200,000 files of 100 B to 4 KiB in 5,000 folders (250 folders of 20)
//   tiny      20 files of 1 KiB in 2 folders
// The content is pseudo-random and the same on every run.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

uint64_t state = 0x9E3779B97F4A7C15ull;

uint64_t Next()
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

bool MakeFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    std::fprintf(stderr, "dtn_bench_tree: cannot create %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return false;
}

bool WriteFile(const std::string& path, size_t size)
{
    static std::vector<uint64_t> buffer;
    buffer.resize(size / sizeof(uint64_t) + 1);
    for (uint64_t& word : buffer)
        word = Next();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        std::fprintf(stderr, "dtn_bench_tree: cannot create %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    const char* data = reinterpret_cast<const char*>(buffer.data());
    size_t done = 0;
    while (done < size)
    {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
        {
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0;
}

// Files of 100 B to 4 KiB, `folders` top folders of `subfolders` each, `files` per subfolder.
bool SmallFiles(const std::string& root, int folders, int subfolders, int files)
{
    for (int f = 0; f < folders; ++f)
    {
        const std::string top = root + "/group" + std::to_string(f);
        if (!MakeFolder(top))
            return false;
        for (int s = 0; s < subfolders; ++s)
        {
            const std::string sub = top + "/settings-" + std::to_string(s);
            if (!MakeFolder(sub))
                return false;
            for (int i = 0; i < files; ++i)
                if (!WriteFile(sub + "/Preference" + std::to_string(i) + ".txt",
                               100 + Next() % (4096 - 100 + 1)))
                    return false;
        }
    }
    return true;
}

// 1,000 folders, each inside the one before, 20 small files in each.
bool Deep(const std::string& root)
{
    std::string folder = root;
    for (int level = 0; level < 1000; ++level)
    {
        folder += "/d"; // short names: the deepest path stays within PATH_MAX
        if (!MakeFolder(folder))
            return false;
        for (int i = 0; i < 20; ++i)
            if (!WriteFile(folder + "/p" + std::to_string(i) + ".txt",
                           100 + Next() % (4096 - 100 + 1)))
                return false;
    }
    return true;
}

bool Logs(const std::string& root)
{
    // 100 folders of 20 files, 100 KiB on average (10 KiB to 190 KiB): 200 MiB in all.
    const char* const marks[] = {"+", ",", ";", "=", "[", "]"};
    for (int f = 0; f < 100; ++f)
    {
        const std::string folder = root + "/install" + marks[f % 6] + std::to_string(f) + "[" +
                                   std::to_string(f % 7) + "],a;b=c";
        if (!MakeFolder(folder))
            return false;
        for (int i = 0; i < 20; ++i)
        {
            const size_t size = (10 + (static_cast<size_t>(f * 20 + i) * 37) % 181) * 1024;
            if (!WriteFile(folder + "/setup" + marks[i % 6] + std::to_string(i) + ".log", size))
                return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fputs("usage: dtn_bench_tree logs|settings|wide|flat|deep|huge|tiny FOLDER\n", stderr);
        return 2;
    }
    const std::string kind = argv[1];
    const std::string root = argv[2];
    if (::mkdir(root.c_str(), 0700) != 0)
    {
        std::fprintf(stderr, "dtn_bench_tree: cannot create %s: %s\n", root.c_str(),
                     std::strerror(errno));
        return 1;
    }
    bool made = false;
    if (kind == "logs")
        made = Logs(root);
    else if (kind == "settings")
        made = SmallFiles(root, 25, 20, 40);
    else if (kind == "wide")
        made = SmallFiles(root, 500, 3, 13);
    else if (kind == "flat")
        made = SmallFiles(root, 1, 1, 20000);
    else if (kind == "deep")
        made = Deep(root);
    else if (kind == "huge")
        made = SmallFiles(root, 250, 20, 40);
    else if (kind == "tiny")
        made = SmallFiles(root, 1, 2, 10);
    else
    {
        std::fprintf(stderr, "dtn_bench_tree: unknown kind %s\n", kind.c_str());
        return 2;
    }
    return made ? 0 : 1;
}
