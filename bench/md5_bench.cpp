// Throughput of our MD5 next to OpenSSL's in the same run, and the cost of one token.
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <vector>

#include "MD5Api.h"
#include "Token.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // OpenSSL's one-shot MD5()

namespace {

std::vector<unsigned char> Buffer(std::size_t n) {
  std::vector<unsigned char> data(n);
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(i * 131 + 7);
  return data;
}

void OurMd5(benchmark::State& state) {
  const auto data = Buffer(static_cast<std::size_t>(state.range(0)));
  md5::DigestBytes out;
  for (auto _ : state) {
    md5::BufferDigest(data.data(), static_cast<std::uint32_t>(data.size()), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void OpenSslMd5(benchmark::State& state) {
  const auto data = Buffer(static_cast<std::size_t>(state.range(0)));
  unsigned char out[MD5_DIGEST_LENGTH];
  for (auto _ : state) {
    MD5(data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void MakeToken(benchmark::State& state) {
  int v = -1;
  for (auto _ : state) {
    std::string token = padlock::MakeToken(v);
    benchmark::DoNotOptimize(token);
    v = v == 9 ? -1 : v + 1;
  }
}

BENCHMARK(OurMd5)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(OpenSslMd5)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(MakeToken);

}  // namespace

BENCHMARK_MAIN();
