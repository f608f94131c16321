// Whole processes timed side by side: `process_runs N CMD... [-- CMD...]...` starts each command in
// turn, N rounds after 50 rounds of warm-up, and prints each one's median wall time, its quartiles
// and its median over the first command's. Interleaving the commands, rather than running one N
// times and then the next, gives each the same share of a noisy machine's good and bad moments.
// Their standard output and error go to /dev/null.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

double Now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 2 ? std::atoi(argv[1]) : 0;
    if (rounds <= 0) {
        std::fputs("usage: process_runs ROUNDS COMMAND [ARGUMENT...] [-- COMMAND [ARGUMENT...]]...\n", stderr);
        return 2;
    }
    std::vector<std::vector<char*>> commands(1);
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            commands.emplace_back();
        } else {
            commands.back().push_back(argv[i]);
        }
    }
    for (std::vector<char*>& command : commands) {
        if (command.empty()) {
            std::fputs("process_runs: an empty command\n", stderr);
            return 2;
        }
        command.push_back(nullptr);
    }

    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    auto run = [&](std::vector<char*>& command) {
        pid_t child = 0;
        if (posix_spawnp(&child, command[0], &quiet, nullptr, command.data(), environ) != 0) {
            std::fprintf(stderr, "process_runs: cannot start %s\n", command[0]);
            std::exit(1);
        }
        int status = 0;
        waitpid(child, &status, 0);
    };

    std::vector<std::vector<double>> times(commands.size());
    for (int round = -50; round < rounds; ++round) {
        for (std::size_t c = 0; c < commands.size(); ++c) {
            const double start = Now();
            run(commands[c]);
            if (round >= 0) times[c].push_back(Now() - start);
        }
    }
    double first = 0;
    for (std::size_t c = 0; c < commands.size(); ++c) {
        std::vector<double>& t = times[c];
        std::sort(t.begin(), t.end());
        const double median = t[t.size() / 2];
        if (c == 0) first = median;
        std::string shown;
        for (char** word = commands[c].data(); *word; ++word) shown += std::string(shown.empty() ? "" : " ") + *word;
        std::printf("%9.1f us  (quartiles %.1f, %.1f)  %.3f x  %s\n", median, t[t.size() / 4], t[t.size() * 3 / 4],
                    median / first, shown.c_str());
    }
    return 0;
}
