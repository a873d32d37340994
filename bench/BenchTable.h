// The one table of a run: medians of the repetitions, each filter row beside
// its floor.
#ifndef QVF_BENCH_BENCHTABLE_H
#define QVF_BENCH_BENCHTABLE_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>

void registerBenchmarks(bool quick);

struct Measured {
  double seconds = 0;  // median real time of one iteration
  std::map<std::string, double> counters;
  std::string error;
};

class TableReporter : public benchmark::BenchmarkReporter {
 public:
  explicit TableReporter(bool quick) : quick_(quick) {}
  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 private:
  bool quick_;
  std::map<std::string, Measured> results_;
};

#endif
