// Diagnostron.exe: the parallel-process stand-in. Records the arguments it received in the
// file named by DIAGNOSTRON_ARGS_FILE, one per line, its own name first.
#include <cstdio>
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv)
{
    const char* argsFile = std::getenv("DIAGNOSTRON_ARGS_FILE");
    if (argsFile != nullptr && *argsFile != '\0')
    {
        std::ofstream out(argsFile, std::ios::trunc);
        for (int i = 0; i < argc; ++i)
            out << argv[i] << '\n';
        if (!out)
            return 1;
    }
    return 0;
}
