// The random-call stress of the built module (module_fuzz.cpp) over a range of seeds, each
// sequence in a process of its own: a crash, a sanitizer report, a failed check or a hang fails
// the test with the seed and the command that replays it.
//
// QV9_MODULE_FUZZ_SEED (first seed, default 1) and QV9_MODULE_FUZZ_RUNS (number of seeds) widen
// the search by hand.
#include "module_fuzz_driver.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Sequences per run: a few seconds in the sanitizer trees. ThreadSanitizer runs the slowest.
#if defined(__SANITIZE_THREAD__)
constexpr int default_runs = 8;
#else
constexpr int default_runs = 32;
#endif
// A sequence that has not ended by then hangs: minutes, far above an honest run on a slow,
// loaded machine or under the emulator.
constexpr auto run_limit = std::chrono::seconds(240);
constexpr std::size_t parallel_runs = 4;

std::uint64_t env_number(char const* name, std::uint64_t fallback)
{
    char const* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 0) : fallback;
}

// The driver (through the emulator of a cross build) with the seed; its standard output, the
// module's log, is dropped. Answers the child's id, or -1.
pid_t start_sequence(std::uint64_t seed)
{
    std::vector<std::string> args = qv9_module_fuzz::emulator;
    args.emplace_back(qv9_module_fuzz::driver);
    args.push_back("--seed=" + std::to_string(seed));
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int const rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << rc;
        return -1;
    }
    return pid;
}

struct Outcome {
    bool hung = false;
    int status = 0;
};

std::string describe(Outcome const& o)
{
    if (o.hung)
        return "no end within " + std::to_string(run_limit.count()) + " s";
    if (WIFSIGNALED(o.status))
        return "killed by signal " + std::to_string(WTERMSIG(o.status));
    return "exit status " + std::to_string(WEXITSTATUS(o.status));
}

std::string replay_command(std::uint64_t seed)
{
    std::string command;
    for (auto const& a : qv9_module_fuzz::emulator)
        command += a + ' ';
    return command + qv9_module_fuzz::driver + " --seed=" + std::to_string(seed) + " --trace";
}

TEST(ModuleFuzz, RandomCallSequencesEachInAProcessOfItsOwn)
{
    auto const first = env_number("QV9_MODULE_FUZZ_SEED", 1);
    auto const runs = env_number("QV9_MODULE_FUZZ_RUNS", default_runs);
    // A few sequences at once: they spend most of their time waiting for the module's threads.
    struct Running {
        std::uint64_t seed;
        pid_t pid;
        std::chrono::steady_clock::time_point deadline;
        Outcome outcome;
    };
    std::vector<Running> running;
    auto next = first;
    while (next < first + runs || !running.empty()) {
        while (next < first + runs && running.size() < parallel_runs) {
            if (auto const pid = start_sequence(next); pid > 0)
                running.push_back({next, pid, std::chrono::steady_clock::now() + run_limit, {}});
            ++next;
        }
        for (auto it = running.begin(); it != running.end();) {
            if (waitpid(it->pid, &it->outcome.status, WNOHANG) == it->pid) {
                auto const& o = it->outcome;
                if (o.hung || !WIFEXITED(o.status) || WEXITSTATUS(o.status) != 0)
                    ADD_FAILURE() << "seed " << it->seed << ": " << describe(o) << "; replay: " << replay_command(it->seed);
                it = running.erase(it);
                continue;
            }
            if (std::chrono::steady_clock::now() > it->deadline && !it->outcome.hung) {
                it->outcome.hung = true;
                kill(it->pid, SIGKILL);
            }
            ++it;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace
