// Runs every benchmark and prints the table. --quick runs the small cases
// once each, to show that the suite works.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BenchTable.h"
#include "KrnTesting.h"

namespace {

// The unit follows the size: 0.25 s prints as "250.0 ms", 0.0042 s as "4.20 ms" and 0.00005 s as
// "50.0 us". A negative time, which a difference of two medians can give, fails both tests and
// prints in microseconds.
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

// The format must take exactly one double and may carry its unit as literal text, as "%.1fk/s"
// does. The result is cut at 31 characters.
std::string number(double v, const char* format) {
  char text[32];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// The widths are minimums: longer text pushes the later columns right but is not cut. They are
// tied to the dashes of the separator line in Finalize.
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

// Returning true lets the benchmarks run; false would make the library skip them. Nothing is
// printed here, so standard output holds the table alone.
bool TableReporter::ReportContext(const Context&) { return true; }

// Stores results and prints no row, since many table rows need figures from several benchmarks.
// The library hands over the repetitions of a benchmark first and their aggregates after, so the
// last value stored under a name is the median.
void TableReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    // The function name is the name given at registration, without suffixes such as "/manual_time"
    // that the library adds to the full name. Finalize builds the same strings as its keys.
    std::string name = run.run_name.function_name;
    if (run.error_occurred) {
      // Nothing clears this again: one failed repetition keeps the benchmark out of the figures
      // even if later repetitions or a median arrive.
      results_[name].error = run.error_message;
      std::fprintf(stderr, "%s: %s\n", name.c_str(), run.error_message.c_str());
      continue;
    }
    // A single repetition has no median: its own run stands for it.
    bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    // Drops the mean, the standard deviation and other aggregates, which would otherwise overwrite
    // the median. Single repetitions pass, to be replaced when a median follows.
    if (!median && run.run_type == Run::RT_Aggregate) continue;
    Measured& m = results_[name];
    // The adjusted time is per iteration in the run's own unit, and the multiplier is how many of
    // those units make a second: 2500000 ns / 1e9 = 0.0025 s.
    m.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    // In a median run each counter is the median of that counter taken on its own, so the values
    // stored together need not come from one repetition.
    for (const auto& c : run.counters) m.counters[c.first] = c.second.value;
    // A progress dot for each benchmark finished with a median, on stderr to keep it out of the
    // table.
    if (median) std::fprintf(stderr, ".");
  }
}

// The library calls this once after the last benchmark. The table's order is fixed here and does
// not follow the order of the runs. A name that was not registered or was filtered out leaves no
// trace in results_, and its row is dropped, so a key changed here must change in
// registerBenchmarks as well.
void TableReporter::Finalize() {
  std::fprintf(stderr, "\n");
  const auto& r = results_;
  // Each row's figures: the medians over the repetitions of the filter's and
  // the floor's mean time per iteration, and of their ratio.
  auto ok = [&](const std::string& k) {
    // The "ratio" counter is what paired() sets once it has completed an iteration, so its
    // presence shows that filter_s and floor_s exist too. The thread benchmarks set no ratio and
    // are tested differently below.
    auto f = r.find(k);
    return f != r.end() && f->second.error.empty() && f->second.counters.count("ratio") != 0;
  };
  // The key must exist, or at() throws, so callers test it first. A missing counter reads as 0.
  // The ratio is a median of its own and can differ from the quotient of the two times beside it:
  // filter times 2, 4, 9 over floor times 1, 4, 3 have medians 4 and 3, but the median of the
  // ratios 2, 1, 3 is 2.
  auto c = [&](const std::string& k, const char* name) {
    auto f = r.at(k).counters.find(name);
    return f == r.at(k).counters.end() ? 0.0 : f->second;
  };
  // Fills the notes column of a row without figures. Most callers ask for it after finding the key
  // in the results, where the stored error gives the reason.
  auto why = [&](const std::string& k) {
    auto f = r.find(k);
    return f == r.end() ? std::string("not run") : "n/a: " + f->second.error;
  };
  row("row", "filter", "floor", "ratio", "target", "notes");
  // Each run of dashes is two longer than its column's width in row(), for the spaces around a
  // cell: 28 + 2 = 30, 10 + 2 = 12. The notes column has no width, so its 40 is free.
  std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(30, '-').c_str(), std::string(12, '-').c_str(),
              std::string(12, '-').c_str(), std::string(9, '-').c_str(),
              std::string(16, '-').c_str(), std::string(40, '-').c_str());

  // Probe: the cost of each chunk passed on the way to the last frame.
  for (int n : {1, 100, 10000}) {
    std::string k = "Probe/" + std::to_string(n);
    std::string name = "probe, " + std::to_string(n) + " frame" + (n > 1 ? "s" : "");
    if (!ok(k)) {
      // The pattern of the whole table: a benchmark that ran and failed gets a row with its
      // reason, and one that did not run gets none. A quick run, for one, does not register the
      // 10000-frame file.
      if (r.count(k)) row(name, "", "", "", "", why(k));
      continue;
    }
    row(name, timeText(c(k, "filter_s")), timeText(c(k, "floor_s")), number(c(k, "ratio"), "%.2f"),
        "", number(c(k, "calls"), "%.0f") + " kernel calls");
  }
  // Subtracting the shorter file from the longer cancels what both pay once, such as the open and
  // the close, and leaves the cost of the added chunks. With 10 calls at 1 frame and 307 at 100,
  // that is 297 / 99 = 3 calls per chunk.
  auto perChunk = [&](int a, int b) {
    std::string ka = "Probe/" + std::to_string(a), kb = "Probe/" + std::to_string(b);
    // Both ends are needed for a difference, so the row is left out when either is absent or
    // failed.
    if (!ok(ka) || !ok(kb)) return;
    double chunks = b - a;
    double cost = (c(kb, "filter_s") - c(ka, "filter_s")) / chunks;
    double floorCost = (c(kb, "floor_s") - c(ka, "floor_s")) / chunks;
    double calls = (c(kb, "calls") - c(ka, "calls")) / chunks;
    // The times are scaled from seconds to nanoseconds. The calls are judged before rounding, so
    // 4.004 prints as 4.00 and is MISSED.
    row("probe, per chunk " + std::to_string(a) + "->" + std::to_string(b),
        number(cost * 1e9, "%.0f ns"), number(floorCost * 1e9, "%.0f ns"),
        number(cost / floorCost, "%.2f"), calls <= 4 ? "<= 4 calls met" : "<= 4 calls MISSED",
        number(calls, "%.2f") + " kernel calls per chunk");
  };
  perChunk(1, 100);
  perChunk(100, 10000);

  // Load: one read of the file and a copy per row being the floor.
  for (int bits : {1, 4, 8, 24, 32}) {
    for (int ra : {0, 4096, 65536}) {
      std::string k = "Load/" + std::to_string(bits) + "/" + std::to_string(ra);
      std::string name = "load " + std::to_string(bits) + "-bit, read-ahead " +
                         (ra == 0 ? std::string("0") : std::to_string(ra / 1024) + "K");
      if (!ok(k)) {
        if (r.count(k)) row(name, "", "", "", "", why(k));
        continue;
      }
      // The time target applies to the 64K read-ahead alone; the other two sizes show their ratio
      // without a verdict. The goal for system calls is judged in the notes at all three.
      double ratio = c(k, "ratio");
      row(name, timeText(c(k, "filter_s")), timeText(c(k, "floor_s")), number(ratio, "%.2f"),
          ra == 65536 ? verdict(ratio, 1.2, true) : "",
          number(c(k, "system"), "%.0f") + " system calls (goal <= 4: " +
              (c(k, "system") <= 4 ? "met" : "MISSED") + "), " +
              number(c(k, "reads"), "%.0f") + " reads, " + number(c(k, "allocs"), "%.0f") +
              " allocs, peak held " + number(c(k, "peak"), "%.0f") + " B = read-ahead + " +
              number(c(k, "peak") - ra, "%.0f") + " B row buffer and mask (kernel cache " +
              number(c(k, "cache") / 1024, "%.0f") + " KiB)");
    }
  }

  // A PNG-compressed frame: the file read once and decoded by libpng.
  if (ok("Load/png")) {
    // No target here, so the column stays empty. The system calls, allocations and peak come from
    // one counted load made before the timing.
    row("load PNG 255x255 (kPageArgb)", timeText(c("Load/png", "filter_s")),
        timeText(c("Load/png", "floor_s")), number(c("Load/png", "ratio"), "%.2f"), "",
        number(c("Load/png", "png"), "%.0f") + " B of PNG; " +
            number(c("Load/png", "system"), "%.0f") + " system calls, " +
            number(c("Load/png", "allocs"), "%.0f") + " allocs, peak held " +
            number(c("Load/png", "peak"), "%.0f") +
            " B; floor: one read and libpng's decode from memory, a copy per row");
  } else if (r.count("Load/png")) {
    row("load PNG 255x255 (kPageArgb)", "", "", "", "", why("Load/png"));
  }
  if (ok("Peer/png")) {
    // In the Peer rows gdk-pixbuf is the first side given to paired(), so "filter_s" holds its
    // time and "floor_s" the filter's load. A ratio above 1 means the filter is faster; 0.5 is
    // turned round and told as 2.0x gdk-pixbuf's time.
    double speedup = c("Peer/png", "ratio");
    row("gdk-pixbuf vs load PNG", timeText(c("Peer/png", "filter_s")),
        timeText(c("Peer/png", "floor_s")), number(speedup, "%.1f"), "",
        "gdk-pixbuf's PNG loader on the frame's own PNG (its ANI loader refuses PNG frames); " +
            (speedup >= 1 ? "the filter's load is " + number(speedup, "%.1f") + "x faster"
                          : "the filter's load takes " + number(1 / speedup, "%.1f") +
                                "x gdk-pixbuf's time"));
  } else if (r.count("Peer/png")) {
    row("gdk-pixbuf vs load PNG", "", "", "", "", why("Peer/png"));
  }

  // Peer: gdk-pixbuf's decode of the same file against the filter's load.
  for (int bits : {1, 8, 24}) {
    std::string k = "Peer/" + std::to_string(bits);
    // The load of the same file at the 64K read-ahead, the size that the peer is timed against.
    // Its ratio links the peer to the floor below.
    std::string kl = "Load/" + std::to_string(bits) + "/65536";
    std::string name = "gdk-pixbuf vs load " + std::to_string(bits) + "-bit";
    if (!ok(k)) {
      if (r.count(k)) row(name, "", "", "", "", why(k));
      continue;
    }
    // Peer over filter times filter over floor gives peer over floor: 12 x 1.1 = 13.2, shown as
    // 13x. The two ratios come from separate benchmarks, so the product is an estimate, and it is
    // left out when the load row has no figures.
    double speedup = c(k, "ratio");
    std::string notes = "the filter's 64K load is " + number(speedup, "%.1f") + "x faster";
    if (ok(kl))
      notes += "; gdk-pixbuf is " + number(speedup * c(kl, "ratio"), "%.0f") + "x the floor";
    // Here a larger ratio is better, so the verdict asks for at least 10 where the load rows ask
    // for at most a limit.
    row(name, timeText(c(k, "filter_s")), timeText(c(k, "floor_s")), number(speedup, "%.1f"),
        verdict(speedup, 10, false), notes);
  }

  // The filter's own cost: a load less its kernel calls made alone.
  for (const char* own : {"32/24", "255/1", "255/24"}) {
    std::string k = std::string("Own/") + own;
    // The first digit tells the two sides apart, and the text after the slash is the depth:
    // "255/24" gives "255 x 255" and "24-bit". Another side would need a new test here.
    std::string side = own[0] == '3' ? "32 x 32" : "255 x 255";
    std::string bits = std::string(std::strchr(own, '/') + 1) + "-bit";
    std::string name = "own cost, " + side + " " + bits;
    if (!ok(k)) {
      if (r.count(k)) row(name, "", "", "", "", why(k));
      continue;
    }
    // What remains when the replayed kernel calls are taken from the whole load. It is a
    // difference of two medians, so noise can push a small one below zero.
    double self = c(k, "filter_s") - c(k, "floor_s");
    row(name, timeText(c(k, "filter_s")), timeText(c(k, "floor_s")), number(c(k, "ratio"), "%.2f"),
        "", "the filter's own " + timeText(self) + " per load; floor: its " +
                number(c(k, "calls"), "%.0f") + " kernel calls alone");
  }

  // Threads: calls per second, against one thread on the same frame size.
  for (int side : {32, 255}) {
    for (const char* where : {"own", "one"}) {
      // Both kinds of row are measured against one thread on its own file, so the "one file" rows
      // share the base of the "own files" rows.
      std::string base = "Threads/" + std::to_string(side) + "/own/1";
      for (int n : {1, 2, 4, 8, 16}) {
        std::string k = "Threads/" + std::to_string(side) + "/" + where + "/" + std::to_string(n);
        // "own" and "one" begin with the same letter, so the second one, 'w' or 'n', tells them
        // apart here and in the tests below.
        std::string name = std::to_string(side) + "x" + std::to_string(side) + ", " +
                           std::to_string(n) + " thread" + (n > 1 ? "s" : "") + ", " +
                           (where[1] == 'w' ? "own files" : "one file");
        // Looked up directly because the thread benchmarks report "per_s" and no "ratio", so ok()
        // would reject them all.
        auto f = r.find(k);
        if (f == r.end()) continue;
        if (!f->second.error.empty()) {
          row(name, "", "", "", "", why(k));
          continue;
        }
        // Without a working base there is nothing to divide by, so the row says so instead of
        // showing a rate without its ratio.
        if (r.find(base) == r.end() || !r.at(base).error.empty()) {
          row(name, "", "", "", "", "n/a: no 1-thread row");
          continue;
        }
        double rate = c(k, "per_s"), one = c(base, "per_s");
        double ratio = rate / one;
        std::string target;
        // Eight threads on files of their own must reach 6 times one thread: 60k/s against 10k/s
        // is just met. The other thread counts are shown without a target.
        if (where[1] == 'w' && n == 8) target = verdict(ratio, 6, false);
        // On one shared file more threads must at least not be slower than one. Eight is left out
        // because it is judged against the system's own scaling further down.
        if (where[1] == 'n' && n > 1 && n != 8) target = verdict(ratio, 1, false);
        std::string notes = "calls/s against 1 thread on its own file; " +
                            number(c(k, "cpu_per_wall"), "%.1f") + " CPU s per s";
        // On one file: the scaling against that of the system's own calls
        // on one file from as many threads.
        std::string ko = "Threads/" + std::to_string(side) + "/floorone/" + std::to_string(n);
        std::string ko1 = "Threads/" + std::to_string(side) + "/floorone/1";
        std::string mine1 = "Threads/" + std::to_string(side) + "/one/1";
        // The comparison needs three more results: the system calls at this thread count and at
        // one, and the filter at one thread on the shared file. If one is absent or failed, the
        // note is left out, and at 8 threads the target stays empty.
        if (where[1] == 'n' && r.count(ko) && r.count(ko1) && r.count(mine1) &&
            r.at(ko).error.empty() && r.at(ko1).error.empty() && r.at(mine1).error.empty()) {
          // Each side is scaled against its own single thread, so a machine that scales badly
          // lowers both. If the filter goes from 10k to 40k calls per second and the system calls
          // from 10k to 50k, that is 4 / 5 = 0.80 of their scaling, which meets 0.75.
          double theirs = c(ko, "per_s") / c(ko1, "per_s"), mine = rate / c(mine1, "per_s");
          notes += "; " + number(mine, "%.2f") + "x its 1 thread; system calls alone on one file: " +
                   number(c(ko, "per_s") / 1e3, "%.1fk/s") + ", " + number(theirs, "%.2f") +
                   "x their 1 thread, so " + number(mine / theirs, "%.2f") + " of their scaling";
          if (n == 8) {
            target = std::string(">= 0.75 sys ") + (mine / theirs >= 0.75 ? "met" : "MISSED");
          }
        }
        std::string kf = "Threads/" + std::to_string(side) + "/floor/" + std::to_string(n);
        std::string kf1 = "Threads/" + std::to_string(side) + "/floor/1";
        // With files of their own the scaling of the bare system calls is given for comparison and
        // does not change the target.
        if (where[1] == 'w' && r.count(kf) && r.count(kf1) && r.at(kf).error.empty() &&
            r.at(kf1).error.empty()) {
          notes += "; system calls alone: " + number(c(kf, "per_s") / 1e3, "%.1fk/s") + ", " +
                   number(c(kf, "per_s") / c(kf1, "per_s"), "%.2f") + "x their 1 thread";
        }
        // The time columns hold rates in this group: this row's calls per second, then those of
        // the single-thread base.
        row(name, number(rate / 1e3, "%.1fk/s"), number(one / 1e3, "%.1fk/s"),
            number(ratio, "%.2f"), target, notes);
      }
    }
  }

  // Bytes read from the system: the last frame of a long file, and every
  // frame of a file loaded one call each.
  if (ok("Reads/walk/500")) {
    const char* k = "Reads/walk/500";
    // The row's figures are bytes, not times: what the load read, against the frame's chunk plus
    // the heads passed on the way to it. The target doubles the frame but not the heads, so it
    // differs from a ratio of 2: with 200 kB of frame and 10 kB of heads the limit is 410 kB, a
    // ratio of 1.95.
    double need = c(k, "frame") + c(k, "heads"), read = c(k, "read");
    row("frame 500 of " + number(c(k, "length") / 1e6, "%.0f") + " MB, bytes",
        number(read / 1e3, "%.1f kB"), number(need / 1e3, "%.1f kB"), number(read / need, "%.2f"),
        std::string("<= 2x frame+heads ") + (read <= 2 * c(k, "frame") + c(k, "heads") ? "met" : "MISSED"),
        "bytes read from the system against the frame's and the walk's heads; time " +
            timeText(c(k, "filter_s")) + " against " + timeText(c(k, "floor_s")) +
            " for one read of the frame (" + number(c(k, "ratio"), "%.1f") + "x)");
  } else if (r.count("Reads/walk/500")) {
    row("frame 500, bytes", "", "", "", "", why("Reads/walk/500"));
  }
  if (ok("Reads/every/100")) {
    const char* k = "Reads/every/100";
    // Bytes over bytes again: a ratio of 1 means that loading the frames one by one read as much
    // as the file holds. The time goes into the notes and has no target.
    double read = c(k, "read"), length = c(k, "length");
    row("every frame of 100, bytes", number(read / 1e6, "%.1f MB"), number(length / 1e6, "%.1f MB"),
        number(read / length, "%.2f"), verdict(read / length, 3, true),
        "each frame its own fltLoad; bytes read from the system against the file's; time " +
            timeText(c(k, "filter_s")) + " against " + timeText(c(k, "floor_s")) +
            " for one read of the file");
  } else if (r.count("Reads/every/100")) {
    row("every frame of 100, bytes", "", "", "", "", why("Reads/every/100"));
  }

  // A whole theme: every frame of every corpus file, probed and loaded.
  if (ok("Theme/all")) {
    const char* k = "Theme/all";
    // One iteration goes through the whole corpus, so the frame count over its time is the rate:
    // 3000 frames in 0.5 s are 6000 frames/s.
    double frames = c(k, "frames");
    row("theme, whole corpus", timeText(c(k, "filter_s")), timeText(c(k, "floor_s")),
        number(c(k, "ratio"), "%.1f"), "",
        number(c(k, "files"), "%.0f") + " files, " + number(frames, "%.0f") + " frames, " +
            number(frames / c(k, "filter_s"), "%.0f") +
            " frames/s (frames at depths it loads); floor: each file read once");
  } else if (r.count("Theme/all")) {
    row("theme, whole corpus", "", "", "", "", why("Theme/all"));
  }
  if (ok("Theme/peer")) {
    const char* k = "Theme/peer";
    // gdk-pixbuf is the first side again, so its rate comes from "filter_s" and the filter's from
    // "floor_s". For each file the smaller of the two frame counts was added up, which gives both
    // rates the same number of frames.
    double frames = c(k, "frames");
    row("theme vs gdk-pixbuf", timeText(c(k, "filter_s")), timeText(c(k, "floor_s")),
        number(c(k, "ratio"), "%.1f"), verdict(c(k, "ratio"), 20, false),
        number(c(k, "files"), "%.0f") + " files both read, " + number(frames, "%.0f") +
            " frames: gdk-pixbuf " + number(frames / c(k, "filter_s"), "%.0f") +
            " frames/s, the filter " + number(frames / c(k, "floor_s"), "%.0f") + " frames/s");
  } else if (r.count("Theme/peer")) {
    row("theme vs gdk-pixbuf", "", "", "", "", why("Theme/peer"));
  }

  // A whole pack imported as a theme: its time per cursor, with one job and
  // with a job per core.
  if (ok("Theme/import/1")) {
    const char* k = "Theme/import/1";
    double cursors = c(k, "cursors");
    row("theme import, 1 job", timeText(c(k, "filter_s")), timeText(c(k, "floor_s")),
        number(c(k, "ratio"), "%.1f"), "",
        number(cursors, "%.0f") + " real files as a pack under role names: " +
            timeText(c(k, "filter_s") / cursors) + " per cursor; floor: each file read once");
    // A second row from the same benchmark: the bytes come from one import counted before the
    // timing, so the ratio is worked out here, and the stored "ratio" is that of the times.
    double read = c(k, "read"), pack = c(k, "pack");
    row("theme import, bytes", number(read / 1e6, "%.2f MB"), number(pack / 1e6, "%.2f MB"),
        number(read / pack, "%.2f"), verdict(read / pack, 3, true),
        "one import read from the system against the pack's bytes; " + number(c(k, "opens"), "%.0f") +
            " opens, " + number(c(k, "reads"), "%.0f") + " kernel reads");
  } else if (r.count("Theme/import/1")) {
    row("theme import, 1 job", "", "", "", "", why("Theme/import/1"));
  }
  if (ok("Theme/import/all")) {
    const char* k = "Theme/import/all";
    // The floor of this benchmark is the same import with one job, so a ratio below 1 is a gain
    // and its inverse the speed-up: 0.25 reads as 4.0x.
    double cursors = c(k, "cursors");
    row("theme import, " + number(c(k, "jobs"), "%.0f") + " jobs", timeText(c(k, "filter_s")),
        timeText(c(k, "floor_s")), number(c(k, "ratio"), "%.2f"), "",
        timeText(c(k, "filter_s") / cursors) + " per cursor; " + number(1 / c(k, "ratio"), "%.1f") +
            "x one job's speed (second column: one job)");
  } else if (r.count("Theme/import/all")) {
    row("theme import, all cores", "", "", "", "", why("Theme/import/all"));
  }
  if (ok("Theme/import/sizes")) {
    const char* k = "Theme/import/sizes";
    // Both sides run one job, so the ratio shows what the requested sizes cost over those that the
    // files hold.
    row("theme import, --sizes", timeText(c(k, "filter_s")), timeText(c(k, "floor_s")),
        number(c(k, "ratio"), "%.2f"), "",
        "1 job at 24, 32, 48 and 64, scaled where a file lacks one (second column: 1 job as the files hold)");
  } else if (r.count("Theme/import/sizes")) {
    row("theme import, --sizes", "", "", "", "", why("Theme/import/sizes"));
  }

  // A theme exported as a pack: one cursor of N steps of 64 x 64. Its time per
  // step stays level as N grows when the export is linear in its steps.
  for (int steps : {100, 250, 1000, 4000}) {
    // The loop joins the step counts of both kinds of run: 100 is registered by --quick, and the
    // other three by a full run. Those not run are skipped.
    std::string k = "Theme/export/" + std::to_string(steps);
    std::string name = "theme export, " + std::to_string(steps) + " steps";
    if (!ok(k)) {
      if (r.count(k)) row(name, "", "", "", "", why(k));
      continue;
    }
    // Dividing by the steps makes the rows comparable: 0.2 s for 1000 steps is 200.0 us per step,
    // and a figure that climbs with the count shows growth faster than linear.
    row(name, timeText(c(k, "filter_s")), timeText(c(k, "floor_s")), number(c(k, "ratio"), "%.1f"), "",
        timeText(c(k, "filter_s") / steps) + " per step; floor: its .ani written whole");
  }

  // A whole theme built from bitmaps: a job per core, against one job.
  for (const char* platform : {"x11", "windows", "both"}) {
    std::string k = std::string("Theme/build/") + platform;
    std::string name = std::string("theme build, ") + platform;
    if (!ok(k)) {
      if (r.count(k)) row(name, "", "", "", "", why(k));
      continue;
    }
    // The ratio compares a job per core with one job, so it falls below 1 as the extra jobs help.
    row(name, timeText(c(k, "filter_s")), timeText(c(k, "floor_s")), number(c(k, "ratio"), "%.2f"), "",
        number(c(k, "cursors"), "%.0f") + " cursors from 256 x 256 bitmaps at 14 sizes, " +
            number(c(k, "jobs"), "%.0f") + " jobs (second column: 1 job)");
  }

  // The kernel layer alone: the tail move's call sequence, 1 KiB at a time.
  for (const char* way : {"grow", "shrink"}) {
    for (int mb : {1, 100}) {
      std::string k = std::string("Kernel/") + way + "/" + std::to_string(mb);
      // A failure has no row of its own in this group; ReportRuns has already written its message
      // to stderr.
      if (!ok(k)) continue;
      row(std::string("tail move calls, ") + way + " " + std::to_string(mb) + " MB",
          timeText(c(k, "filter_s")), timeText(c(k, "floor_s")), number(c(k, "ratio"), "%.2f"), "",
          "the kernel alone, 1 KiB blocks");
    }
  }

  // Edit: the bytes the edit must move, once each, in large blocks.
  for (const char* op : {"insert-first", "append", "replace-middle", "delete-first"}) {
    for (int mb : {1, 10, 100}) {
      std::string k = std::string("Edit/") + op + "/" + std::to_string(mb);
      std::string name = std::string(op) + ", " + std::to_string(mb) + " MB";
      if (!ok(k)) {
        if (r.count(k)) row(name, "", "", "", "", why(k));
        continue;
      }
      // The limit of 1.5 leaves the edit half again the time of moving the same bytes in large
      // blocks. The number of moves comes from planOf: two for the first-frame edits, one for the
      // others.
      double ratio = c(k, "ratio");
      row(name, timeText(c(k, "filter_s")), timeText(c(k, "floor_s")), number(ratio, "%.2f"),
          verdict(ratio, 1.5, true),
          number(c(k, "moves"), "%.0f") + " tail move" + (c(k, "moves") > 1 ? "s" : "") + ", " +
              number(c(k, "calls"), "%.0f") + " kernel calls");
    }
  }
  // An edit of a 1 MB file against writing the edited file whole.
  for (const char* op : {"insert-first", "append", "replace-middle", "delete-first"}) {
    std::string k = std::string("Rewrite/") + op;
    std::string name = std::string(op) + " vs rewrite, 1 MB";
    if (!ok(k)) {
      if (r.count(k)) row(name, "", "", "", "", why(k));
      continue;
    }
    // A limit of 1.0 means that editing in place must not take longer than writing the result out
    // whole.
    double ratio = c(k, "ratio");
    row(name, timeText(c(k, "filter_s")), timeText(c(k, "floor_s")), number(ratio, "%.2f"),
        verdict(ratio, 1.0, true), "floor: the edited file written whole (cut, one write, close)");
  }
  // The same edits with syncs relaxed: atomic against kills, not power cuts.
  for (const char* op : {"insert-first", "append", "replace-middle", "delete-first"}) {
    // The suffix keeps these results apart from the synced edits above, which are stored under the
    // same operation names.
    std::string k = std::string("Rewrite/") + op + "/relaxed";
    std::string name = std::string(op) + " vs rewrite, 1 MB, syncs relaxed";
    if (!ok(k)) {
      if (r.count(k)) row(name, "", "", "", "", why(k));
      continue;
    }
    double ratio = c(k, "ratio");
    row(name, timeText(c(k, "filter_s")), timeText(c(k, "floor_s")), number(ratio, "%.2f"),
        verdict(ratio, 1.0, true), "the journaled edit without syncs; floor: the file written whole");
  }
  // The room an edit secures: a 64 KiB insertion against the same one whose
  // reservations cost no call.
  for (const char* kind : {"bare", "journaled"}) {
    std::string k = std::string("Room/") + kind;
    std::string name = std::string("room, 64 KiB insert") + (kind[0] == 'j' ? ", journaled" : "");
    if (!ok(k)) {
      if (r.count(k)) row(name, "", "", "", "", why(k));
      continue;
    }
    double ratio = c(k, "ratio");
    // The limit holds for the unjournaled insertion alone, where the room's calls weigh against
    // the bare edit. The journaled row is shown for its figures.
    row(name, timeText(c(k, "filter_s")), timeText(c(k, "floor_s")), number(ratio, "%.2f"),
        kind[0] == 'b' ? verdict(ratio, 2.0, true) : "",
        number(c(k, "calls"), "%.0f") + " system calls, " + number(c(k, "bare_calls"), "%.0f") +
            " without the room's" + (kind[0] == 'j' ? " (journaled, syncs relaxed)" : " (unjournaled)"));
  }
  // What the journal costs an edit, against the same edit unjournaled.
  for (const char* op : {"insert-first", "append"}) {
    // The first text is the byte count as it stands in the registered name, the second what the
    // table shows. The first must match the size in registerBenchmarks digit for digit: 10 << 20
    // gives "10485760".
    const std::pair<const char*, const char*> kSizes[] = {
        {"65536", "64 KiB"}, {"1048576", "1 MB"}, {"10485760", "10 MB"}, {"104857600", "100 MB"}};
    for (const auto& size : kSizes) {
      for (const char* sync : {"synced", "relaxed"}) {
        std::string k = std::string("Journal/") + op + "/" + size.first + "/" + sync;
        std::string shown = size.second;
        std::string name = std::string("journal, ") + op + " " + shown + ", " + sync;
        // A quick run registers no size above 1 MB here, so the two larger ones drop out without a
        // row.
        if (!ok(k)) {
          if (r.count(k)) row(name, "", "", "", "", why(k));
          continue;
        }
        // The time added is the difference of the two medians, and the two call counts come from
        // single runs made before the timing.
        row(name, timeText(c(k, "filter_s")), timeText(c(k, "floor_s")), number(c(k, "ratio"), "%.2f"),
            "", "+" + timeText(c(k, "filter_s") - c(k, "floor_s")) + "; " +
                    number(c(k, "calls"), "%.0f") + " system calls, " +
                    number(c(k, "bare_calls"), "%.0f") + " unjournaled");
      }
    }
  }
  // anitool's edit with the check of its copy against the same edit without it.
  for (const char* op : {"delete-first", "hotspot"}) {
    for (int mb : {1, 10}) {
      std::string k = std::string("Net/") + op + "/" + std::to_string(mb);
      std::string name = std::string("anitool ") + op + " checked, " + std::to_string(mb) + " MB";
      if (!ok(k)) {
        if (r.count(k)) row(name, "", "", "", "", why(k));
        continue;
      }
      // The frame count explains the cost, since the check loads the frames on both sides of the
      // edit and so grows with the file.
      row(name, timeText(c(k, "filter_s")), timeText(c(k, "floor_s")), number(c(k, "ratio"), "%.2f"), "",
          number(c(k, "frames"), "%.0f") + " frames each loaded before and after; floor: the edit unchecked");
    }
  }
  if (quick_) std::printf("(--quick: one short run per row, not medians; figures are rough)\n");
}

// Prepares the argument list for the library, then initializes, registers and runs in that order.
// The exit code is 0 whatever the table says, so a missed target or a failed row shows in the
// output alone.
int main(int argc, char** argv) {
  std::vector<char*> args;
  bool quick = false, repetitions = false;
  // Writable arrays, because the library takes char* arguments and a string literal does not
  // convert to that. Being static, they outlast the argument list.
  static char defaultRepetitions[] = "--benchmark_repetitions=7";
  static char quickRepetitions[] = "--benchmark_repetitions=1";
  static char quickTime[] = "--benchmark_min_time=0.001";
  // Starts at 0 to keep the program's name in the first place, where the library expects it.
  // --quick is this program's own flag and is not passed on.
  for (int i = 0; i < argc; i++) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
      continue;
    }
    // 23 is the length of the flag's name, so it matches with any value after it. It keeps the
    // default of 7 from being added over the caller's choice.
    if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) repetitions = true;
    args.push_back(argv[i]);
  }
  // These go last, and a later flag replaces an earlier one, so --quick wins over a repetition
  // count given by the caller.
  if (quick) {
    args.push_back(quickRepetitions);
    args.push_back(quickTime);
  } else if (!repetitions) {
    // An odd count makes each median a value that was really measured: the fourth of seven in
    // order.
    args.push_back(defaultRepetitions);
  }
  int count = static_cast<int>(args.size());
  // Takes out the flags it knows and lowers count to match. It must come before the run for those
  // flags to take effect.
  benchmark::Initialize(&count, args.data());
  registerBenchmarks(quick);
  TableReporter table(quick);
  // Passing the reporter replaces the library's console output. The library does not own it, so it
  // has to live until this call returns, by which time Finalize has printed the table.
  benchmark::RunSpecifiedBenchmarks(&table);
  benchmark::Shutdown();
  return 0;
}
