// Answer handling (charset choice, decoding, JSON parse, mapping) against nlohmann's parse of the same bytes.

#include "features/login/data/datasources/login_answer.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

tolvane::HttpResponse typicalAnswer() {
    tolvane::HttpResponse answer;
    answer.statusCode = 200;
    answer.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    answer.body = R"({"status":"OK","user":{"username":"demo","token":")" + QByteArray(64, 'a') +
                  R"(","isLogin":true}})";
    return answer;
}

void answerHandling(benchmark::State& state) {
    const auto answer = typicalAnswer();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tolvane::readLoginAnswer(answer));
    }
}
BENCHMARK(answerHandling);

void bareParse(benchmark::State& state) {
    const auto answer = typicalAnswer();
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::json::parse(answer.body.begin(), answer.body.end()));
    }
}
BENCHMARK(bareParse);

} // namespace

BENCHMARK_MAIN();
