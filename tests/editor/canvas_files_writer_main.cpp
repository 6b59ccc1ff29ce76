// A separate process that writes canvas files, for the tests that kill a
// writer, fill its disk or starve it of threads:
//   canvas_files_writer rounds <dir> <w> <h> <count>   rounds 1..count, "begin k"/"done k" on stdout
//   canvas_files_writer round <dir> <w> <h> <k>        round k alone, "done k" once it is written
//   canvas_files_writer fsize <dir> <w> <h> <bytes>    round 1 with files capped at bytes
//   canvas_files_writer nothread <dir> <w> <h>         round 1 as an autosave without room for a thread
//   canvas_files_writer exit <dir> <w> <h>             round 1 as an autosave, then returns from main

#include "tests/editor/canvas_files_support.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

void say(const char* what, int round)
{
    std::printf("%s %d\n", what, round);
    std::fflush(stdout);
}

// The process's address space now, in bytes.
rlim_t addressSpaceInUse()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            rlim_t kb = 0;
            status >> kb;
            return kb * 1024;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    const std::string mode = argv[1];
    const QString dir = QString::fromLocal8Bit(argv[2]);
    const int w = std::atoi(argv[3]);
    const int h = std::atoi(argv[4]);

    if (mode == "rounds" && argc == 6) {
        const int count = std::atoi(argv[5]);
        for (int round = 1; round <= count; ++round) {
            const SaveSnapshot s = roundSnapshot(dir, w, h, round);
            say("begin", round);
            writeSnapshot(s);
            say("done", round);
        }
        return 0;
    }
    if (mode == "round" && argc == 6) {
        const int round = std::atoi(argv[5]);
        if (!writeSnapshot(roundSnapshot(dir, w, h, round)))
            return 1;
        say("done", round);
        return 0;
    }
    if (mode == "fsize" && argc == 6) {
        std::signal(SIGXFSZ, SIG_IGN); // a write past the cap fails with EFBIG instead
        const rlim_t cap = rlim_t(std::atoll(argv[5]));
        const rlimit limit{cap, cap};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        writeSnapshot(roundSnapshot(dir, w, h, 1));
        say("done", 1);
        return 0;
    }
    if (mode == "nothread") {
        const SaveSnapshot s = roundSnapshot(dir, w, h, 1);
        // Room for the encoding, not for a thread's stack.
        const rlim_t cap = addressSpaceInUse() + 3 * 1024 * 1024;
        const rlimit limit{cap, cap};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            return 3;
        writeSnapshotInBackground(s);
        std::printf("waited %d\n", waitForSnapshotWrites(30000) ? 1 : 0);
        say("done", 1);
        return 0;
    }
    if (mode == "exit") {
        writeSnapshotInBackground(roundSnapshot(dir, w, h, 1));
        say("started", 1);
        return 0;
    }
    return 2;
}
