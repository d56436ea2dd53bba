// Throughput of the secure-folder format. The in-memory case matches the block size that
// "openssl speed -evp aes-256-gcm" reports; the file cases stream a large file (TARNWICK_BENCH_FILE_MIB,
// default 1024) in TARNWICK_BENCH_DIR (default the temporary folder) and report the process's peak
// resident memory. compare_openssl.sh runs each direction in a process of its own so the peaks are
// separate.
#include "platform/Error.h"
#include "securefolder/SecureFolderCrypto.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>

namespace {

using namespace tarnwick;
namespace fs = std::filesystem;

const SecureFolderKey kKey = [] {
    SecureFolderKey key{};
    key.fill(0x42);
    return key;
}();

std::int64_t environmentInteger(const char* name, std::int64_t fallback) {
    const char* value = std::getenv(name);
    return value ? std::atoll(value) : fallback;
}

fs::path benchFolder() {
    const char* folder = std::getenv("TARNWICK_BENCH_DIR");
    return folder ? fs::path(folder) : fs::temp_directory_path();
}

double peakResidentMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

// Writes the plain file in 1 MiB pieces, so making it does not raise the peak memory either.
void writePlainFile(const fs::path& path, std::int64_t mebibytes) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    std::string piece(1 << 20, '\0');
    for (std::int64_t index = 0; index < mebibytes; ++index) {
        for (size_t at = 0; at < piece.size(); at += 4096)
            piece[at] = static_cast<char>(index + at);
        stream.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
}

void BM_EncryptInMemory(benchmark::State& state) {
    const Bytes plaintext(static_cast<size_t>(state.range(0)), 0x17);
    for (auto _ : state)
        benchmark::DoNotOptimize(SecureFolderCrypto::encrypt(plaintext, kKey));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_DecryptInMemory(benchmark::State& state) {
    const Bytes box = SecureFolderCrypto::encrypt(Bytes(static_cast<size_t>(state.range(0)), 0x17), kKey);
    for (auto _ : state)
        benchmark::DoNotOptimize(SecureFolderCrypto::decrypt(box, kKey));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

class FileFixture : public benchmark::Fixture {
public:
    void SetUp(benchmark::State&) override {
        mebibytes = environmentInteger("TARNWICK_BENCH_FILE_MIB", 1024);
        plain = benchFolder() / "tarnwick-bench-plain";
        sealed = benchFolder() / "tarnwick-bench-sealed";
        opened = benchFolder() / "tarnwick-bench-opened";
        writePlainFile(plain, mebibytes);
        SecureFolderCrypto::encryptFile(plain, sealed, kKey);
    }
    void TearDown(benchmark::State& state) override {
        state.counters["peak_rss_MiB"] = peakResidentMiB();
        state.SetBytesProcessed(state.iterations() * mebibytes * (std::int64_t{1} << 20));
        for (const auto& path : {plain, sealed, opened})
            fs::remove(path);
    }

    std::int64_t mebibytes = 0;
    fs::path plain, sealed, opened;
};

BENCHMARK_DEFINE_F(FileFixture, EncryptFile)(benchmark::State& state) {
    for (auto _ : state)
        SecureFolderCrypto::encryptFile(plain, opened, kKey);
}

BENCHMARK_DEFINE_F(FileFixture, DecryptFile)(benchmark::State& state) {
    for (auto _ : state)
        SecureFolderCrypto::decryptFile(sealed, opened, kKey);
}

BENCHMARK(BM_EncryptInMemory)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_DecryptInMemory)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK_REGISTER_F(FileFixture, EncryptFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_REGISTER_F(FileFixture, DecryptFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
