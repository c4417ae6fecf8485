// Driver for fuzz harnesses: replays every seed file given (files or folders),
// then feeds the harness deterministic mutations of the seeds: bit flips,
// byte overwrites with boundary values, truncations, insertions, deletions
// and splices of two seeds. A crash, a sanitizer report or an exception that
// escapes the harness fails the run; the input that did it is written to
// "fuzz-failure.bin" in the working folder. (The input is kept in memory and
// written only on failure, from a signal handler: writing a file per run
// would cost more than most harnesses.)
//
// "--shard K/N" runs the K-th of N interleaved parts of the same series:
// every shard draws every mutation (drawing costs little beside a run) and
// runs those whose number modulo N is K, so the N shards together run just
// what one unsharded run would, and a failing mutation is found again from
// its shard alone. The seeds themselves are replayed by shard 0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const Bytes* volatile currentInput = nullptr;

void SaveCurrentInput()
{
    const Bytes* input = currentInput;
    if (!input)
        return;
    const int fd = ::open("fuzz-failure.bin", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    std::size_t done = 0;
    while (done < input->size()) {
        const ssize_t n = ::write(fd, input->data() + done, input->size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

extern "C" void OnFatalSignal(int signal)
{
    SaveCurrentInput(); // open, write and close are async-signal-safe
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void Run(const Bytes& input)
{
    currentInput = &input;
    LLVMFuzzerTestOneInput(input.data(), input.size());
    currentInput = nullptr;
}

Bytes Mutate(const std::vector<Bytes>& seeds, std::mt19937_64& random)
{
    const auto pick = [&](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    Bytes data = seeds.empty() ? Bytes{} : seeds[pick(seeds.size())];
    const int rounds = 1 + static_cast<int>(pick(4));
    static constexpr std::uint8_t boundary[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0xFE, 0x10, 0x40};
    for (int r = 0; r < rounds; ++r) {
        switch (pick(7)) {
        case 0: // flip a bit
            if (!data.empty())
                data[pick(data.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
            break;
        case 1: // a boundary byte
            if (!data.empty())
                data[pick(data.size())] = boundary[pick(std::size(boundary))];
            break;
        case 2: // truncate
            data.resize(pick(data.size() + 1));
            break;
        case 3: { // insert random bytes
            const std::size_t at = pick(data.size() + 1);
            const std::size_t count = 1 + pick(16);
            Bytes extra(count);
            for (auto& b : extra)
                b = static_cast<std::uint8_t>(random());
            data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
            break;
        }
        case 4: // delete a range
            if (!data.empty()) {
                const std::size_t at = pick(data.size());
                const std::size_t count = 1 + pick(std::min<std::size_t>(16, data.size() - at));
                data.erase(data.begin() + static_cast<std::ptrdiff_t>(at),
                           data.begin() + static_cast<std::ptrdiff_t>(at + count));
            }
            break;
        case 5: // a 32-bit field set to a large or boundary value
            if (data.size() >= 4) {
                static constexpr std::uint32_t values[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x10000000u, 0};
                const std::uint32_t v = values[pick(std::size(values))];
                std::memcpy(data.data() + pick(data.size() - 3), &v, 4);
            }
            break;
        case 6: // splice with another seed
            if (!seeds.empty()) {
                const Bytes& other = seeds[pick(seeds.size())];
                const std::size_t cut = pick(data.size() + 1);
                const std::size_t from = pick(other.size() + 1);
                data.resize(cut);
                data.insert(data.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
            }
            break;
        }
    }
    return data;
}

} // namespace

int main(int argc, char** argv)
{
    long iterations = 0;
    std::uint64_t seed = 1;
    long shard = 0;
    long shards = 1;
    std::vector<Bytes> seeds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--iterations" && i + 1 < argc) {
            iterations = std::atol(argv[++i]);
        } else if (arg == "--shard" && i + 1 < argc) {
            const std::string part = argv[++i];
            const auto slash = part.find('/');
            shard = std::atol(part.substr(0, slash).c_str());
            shards = slash == std::string::npos ? 0 : std::atol(part.substr(slash + 1).c_str());
            if (shards < 1 || shard < 0 || shard >= shards) {
                std::fprintf(stderr, "--shard takes K/N with 0 <= K < N, not %s\n", part.c_str());
                return 2;
            }
        } else if (arg == "--seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file())
                    seeds.push_back(ReadAll(entry.path()));
        } else {
            seeds.push_back(ReadAll(arg));
        }
    }
    for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        std::signal(signal, OnFatalSignal);
    try {
        if (shard == 0) {
            for (const Bytes& s : seeds)
                Run(s);
        }
        std::mt19937_64 random(seed);
        long ran = 0;
        for (long n = 0; n < iterations; ++n) {
            Bytes mutation = Mutate(seeds, random);
            if (n % shards == shard) {
                Run(mutation);
                ++ran;
            }
        }
        std::cout << (shard == 0 ? seeds.size() : 0) << " seeds and " << ran << " mutations ran";
        if (shards > 1)
            std::cout << " (shard " << shard << "/" << shards << " of " << iterations << ")";
        std::cout << "\n";
    } catch (const std::exception& error) {
        SaveCurrentInput();
        // On the C stream: a harness may silence the C++ one.
        std::fprintf(stderr, "exception escaped the harness: %s\n", error.what());
        return 1;
    }
    return 0;
}
