// Answer handling (charset choice, decoding, JSON parse, mapping) against nlohmann's parse of the same bytes.
//   bench_answer [Google Benchmark flags]   times both
//   bench_answer repeat answer|bare N       runs one of them N times and nothing else, for callgrind to count

#include "features/login/data/datasources/login_answer.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string_view>

namespace {

tolvane::HttpResponse typicalAnswer() {
    tolvane::HttpResponse answer;
    answer.statusCode = 200;
    answer.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    answer.body = R"({"status":"OK","user":{"username":"demo","token":")" + QByteArray(64, 'a') +
                  R"(","isLogin":true}})";
    return answer;
}

void handleAnswer(const tolvane::HttpResponse& answer) {
    benchmark::DoNotOptimize(tolvane::readLoginAnswer(answer));
}

void parseBare(const tolvane::HttpResponse& answer) {
    benchmark::DoNotOptimize(nlohmann::json::parse(answer.body.begin(), answer.body.end()));
}

void answerHandling(benchmark::State& state) {
    const auto answer = typicalAnswer();
    for (auto _ : state) {
        handleAnswer(answer);
    }
}
BENCHMARK(answerHandling);

void bareParse(benchmark::State& state) {
    const auto answer = typicalAnswer();
    for (auto _ : state) {
        parseBare(answer);
    }
}
BENCHMARK(bareParse);

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "repeat") {
        const auto answer = typicalAnswer();
        const auto run = std::string_view(argv[2]) == "answer" ? handleAnswer : parseBare;
        for (long i = std::atol(argv[3]); i > 0; --i) {
            run(answer);
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
