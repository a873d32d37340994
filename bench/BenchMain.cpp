// Runs every benchmark and prints the table. --quick runs the small cases
// once each, to show that the suite works.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BenchTable.h"
#include "KrnTesting.h"

namespace {

bool has(const std::map<std::string, Measured>& m, const std::string& key) {
  auto f = m.find(key);
  return f != m.end() && f->second.error.empty() && f->second.seconds > 0;
}

std::string timeText(double seconds) {
  char text[32];
  if (seconds >= 1e-1) {
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
  } else if (seconds >= 1e-3) {
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
  }
  return text;
}

std::string number(double v, const char* format) {
  char text[32];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

void row(const std::string& name, const std::string& filter, const std::string& floor,
         const std::string& ratio, const std::string& target, const std::string& notes) {
  std::printf("| %-28s | %10s | %10s | %7s | %-14s | %s |\n", name.c_str(), filter.c_str(),
              floor.c_str(), ratio.c_str(), target.c_str(), notes.c_str());
}

std::string verdict(double ratio, double limit, bool atMost) {
  bool met = atMost ? ratio <= limit : ratio >= limit;
  return std::string(atMost ? "<= " : ">= ") + number(limit, "%.1f") + "x " +
         (met ? "met" : "MISSED");
}

}  // namespace

bool TableReporter::ReportContext(const Context&) { return true; }

void TableReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    std::string name = run.run_name.function_name;
    if (run.error_occurred) {
      results_[name].error = run.error_message;
      std::fprintf(stderr, "%s: %s\n", name.c_str(), run.error_message.c_str());
      continue;
    }
    // A single repetition has no median: its own run stands for it.
    bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    if (!median && run.run_type == Run::RT_Aggregate) continue;
    Measured& m = results_[name];
    m.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    for (const auto& c : run.counters) m.counters[c.first] = c.second.value;
    if (median) std::fprintf(stderr, ".");
  }
}

void TableReporter::Finalize() {
  std::fprintf(stderr, "\n");
  const auto& r = results_;
  auto get = [&](const std::string& k) { return r.at(k); };
  auto missing = [&](const std::string& k) {
    auto f = r.find(k);
    return f == r.end() ? std::string("not run") : "n/a: " + f->second.error;
  };
  row("row", "filter", "floor", "ratio", "target", "notes");
  std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(30, '-').c_str(), std::string(12, '-').c_str(),
              std::string(12, '-').c_str(), std::string(9, '-').c_str(),
              std::string(16, '-').c_str(), std::string(40, '-').c_str());

  // Probe: the cost of each chunk passed on the way to the last frame.
  for (int n : {1, 100, 10000}) {
    std::string k = "Probe/" + std::to_string(n);
    if (!has(r, k + "/filter") || !has(r, k + "/floor")) {
      if (r.count(k + "/filter")) row("probe " + std::to_string(n) + " frames", "", "", "", "", missing(k + "/filter"));
      continue;
    }
    Measured f = get(k + "/filter"), fl = get(k + "/floor");
    row("probe " + std::to_string(n) + " frames", timeText(f.seconds), timeText(fl.seconds),
        number(f.seconds / fl.seconds, "%.2f"), "",
        number(f.counters["calls"], "%.0f") + " kernel calls");
  }
  auto perChunk = [&](int a, int b) {
    std::string ka = "Probe/" + std::to_string(a), kb = "Probe/" + std::to_string(b);
    if (!has(r, ka + "/filter") || !has(r, kb + "/filter") || !has(r, ka + "/floor") ||
        !has(r, kb + "/floor")) {
      return;
    }
    Measured fa = get(ka + "/filter"), fb = get(kb + "/filter");
    Measured la = get(ka + "/floor"), lb = get(kb + "/floor");
    double chunks = b - a;
    double cost = (fb.seconds - fa.seconds) / chunks, floorCost = (lb.seconds - la.seconds) / chunks;
    double calls = (fb.counters["calls"] - fa.counters["calls"]) / chunks;
    row("probe per chunk " + std::to_string(a) + "->" + std::to_string(b),
        number(cost * 1e9, "%.0f ns"), number(floorCost * 1e9, "%.0f ns"),
        number(cost / floorCost, "%.2f"), calls <= 4 ? "<= 4 calls met" : "<= 4 calls MISSED",
        number(calls, "%.2f") + " kernel calls per chunk");
  };
  perChunk(1, 100);
  perChunk(100, 10000);

  // Load: the frame's bytes, one read and a copy per row being the floor.
  for (int bits : {1, 8, 24}) {
    std::string k = "Load/" + std::to_string(bits);
    for (int ra : {0, 4096, 65536}) {
      std::string name = "load " + std::to_string(bits) + "-bit, read-ahead " +
                         (ra == 0 ? std::string("0") : std::to_string(ra / 1024) + "K");
      std::string kf = k + "/" + std::to_string(ra) + "/filter";
      if (!has(r, kf) || !has(r, k + "/floor")) {
        row(name, "", "", "", "", missing(kf));
        continue;
      }
      Measured f = get(kf), fl = get(k + "/floor");
      double ratio = f.seconds / fl.seconds;
      row(name, timeText(f.seconds), timeText(fl.seconds), number(ratio, "%.2f"),
          ra == 65536 ? verdict(ratio, 1.2, true) : "",
          number(f.counters["reads"], "%.0f") + " reads, " + number(f.counters["allocs"], "%.0f") +
              " allocs, peak " + number(f.counters["peak"], "%.0f") + " B held (+" +
              number(f.counters["cache"] / 1024, "%.0f") + " KiB kernel cache)");
    }
  }

  // Peer: gdk-pixbuf's decode of the same file.
  for (int bits : {1, 8, 24}) {
    std::string kp = "Peer/" + std::to_string(bits) + "/gdk-pixbuf";
    std::string kf = "Load/" + std::to_string(bits) + "/65536/filter";
    std::string kl = "Load/" + std::to_string(bits) + "/floor";
    std::string name = "gdk-pixbuf " + std::to_string(bits) + "-bit";
    if (!has(r, kp) || !has(r, kl)) {
      row(name, "", "", "", "", missing(kp));
      continue;
    }
    Measured p = get(kp), fl = get(kl);
    if (!has(r, kf)) {
      row(name, timeText(p.seconds), timeText(fl.seconds), number(p.seconds / fl.seconds, "%.1f"), "",
          "peer vs floor; filter load " + missing(kf));
      continue;
    }
    Measured f = get(kf);
    double speedup = p.seconds / f.seconds;
    row(name, timeText(p.seconds), timeText(fl.seconds), number(p.seconds / fl.seconds, "%.1f"),
        verdict(speedup, 10, false),
        "filter load (64K) is " + number(speedup, "%.1f") + "x faster");
  }

  // The kernel layer alone: the tail move's call sequence, 1 KiB at a time.
  for (const char* way : {"grow", "shrink"}) {
    for (int mb : {1, 100}) {
      std::string k = std::string("Kernel/") + way + "/" + std::to_string(mb);
      if (!has(r, k + "/filter") || !has(r, k + "/floor")) continue;
      Measured f = get(k + "/filter"), fl = get(k + "/floor");
      row(std::string("kernel 1K-block ") + way + " " + std::to_string(mb) + " MB",
          timeText(f.seconds), timeText(fl.seconds), number(f.seconds / fl.seconds, "%.2f"), "",
          "the tail move's kernel calls alone");
    }
  }

  // Edit: the bytes the edit must move, once each, in large blocks.
  for (const char* op : {"insert-first", "append", "replace-middle", "delete-first"}) {
    for (int mb : {1, 10, 100}) {
      std::string k = std::string("Edit/") + op + "/" + std::to_string(mb);
      std::string name = std::string(op) + " " + std::to_string(mb) + " MB";
      if (!r.count(k + "/filter") && !r.count(k + "/floor")) continue;
      if (!has(r, k + "/filter") || !has(r, k + "/floor")) {
        row(name, "", has(r, k + "/floor") ? timeText(get(k + "/floor").seconds) : "", "", "",
            missing(k + "/filter"));
        continue;
      }
      Measured f = get(k + "/filter"), fl = get(k + "/floor");
      double ratio = f.seconds / fl.seconds;
      row(name, timeText(f.seconds), timeText(fl.seconds), number(ratio, "%.2f"),
          verdict(ratio, 1.5, true),
          number(fl.counters["moves"], "%.0f") + " tail move(s), " +
              number(f.counters["calls"], "%.0f") + " kernel calls");
    }
  }
}

int main(int argc, char** argv) {
  std::vector<char*> args;
  bool quick = false, repetitions = false;
  static char defaultRepetitions[] = "--benchmark_repetitions=7";
  static char quickRepetitions[] = "--benchmark_repetitions=1";
  static char quickTime[] = "--benchmark_min_time=0.001";
  for (int i = 0; i < argc; i++) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
      continue;
    }
    if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) repetitions = true;
    args.push_back(argv[i]);
  }
  if (quick) {
    args.push_back(quickRepetitions);
    args.push_back(quickTime);
  } else if (!repetitions) {
    args.push_back(defaultRepetitions);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  registerBenchmarks(quick);
  TableReporter table;
  benchmark::RunSpecifiedBenchmarks(&table);
  benchmark::Shutdown();
  return 0;
}
