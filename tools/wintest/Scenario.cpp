/*
 * Drives the filter's save, delete, info and load entries against real files while a Model in
 * memory tracks what each file should hold. An edit changes the model only when the filter's step
 * passes, and verify then compares the file on disk, the probe, the load of each frame and the
 * system's loader with that model. runScenario takes the block baseline first, because kernelClean
 * measures against it, and handMadeFile next, because it decides whether load cases can run. The
 * edits build on one another, so their order matters, and runBadRequests works on the file they
 * leave.
 */
#include "Scenario.h"

#include <cstring>

#include "CursorCheck.h"
#include "KrnHost.h"
#include "Report.h"
#include "WinFiles.h"

namespace {

// What a file must hold: its frames in order and its "rate" entries.
struct Model {
  std::vector<Frame> frames;
  std::vector<uint32_t> rates;
};

// Blocks the host itself holds (its bitmaps) when it calls the filter.
int32_t gBaseline = 0;

// Holds when live blocks are back at the host's own count and no file is open, so a block or
// handle the filter keeps after a call fails that case.
bool kernelClean() { return krnLiveBlocks() == gBaseline && krnOpenFiles() == 0; }

// Gives an empty text when nothing is left, so callers can append it to a case's name without a
// test.
std::string leftOver() {
  if (kernelClean()) return "";
  char text[512];
  krnListLiveBlocks(text, sizeof text);
  return format(" [left: %d block(s) beyond the host's, %d file(s) open: %s]",
                krnLiveBlocks() - gBaseline, krnOpenFiles(), text);
}

// Four bytes per colour: 8 bytes at 1 bit, 64 at 4 bits, 1024 at 8 bits. Deeper frames have no
// palette.
uint32_t paletteBytes(int32_t depth) { return depth <= 8 ? 4u << depth : 0; }

// A fixed 70 bytes, the palette, then one mask row and one colour row per line. A 24-bit frame of
// 17 rows has no palette, so it takes 70 plus 17 times the sum of both strides.
uint32_t chunkBytes(const Frame& f) {
  return 70 + paletteBytes(f.depth) +
         (maskStride(f.width) + colourStride(f.width, f.depth)) * static_cast<uint32_t>(f.height);
}

// A read that would pass the end gives 0, so a short file shows up as a wrong value rather than an
// access out of bounds.
uint32_t loadLE32(const Bytes& b, size_t at) {
  return at + 4 > b.size() ? 0
                           : static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
                                 static_cast<uint32_t>(b[at + 2]) << 16 |
                                 static_cast<uint32_t>(b[at + 3]) << 24;
}

// The file's length and container sizes, measured on disk, for a file the
// filter wrote: header, "rate" of one entry per step, frame chunks.
std::string layoutFault(const std::wstring& name, const Model& model) {
  Bytes bytes;
  if (!winRead(name, &bytes)) return "cannot read it";
  // The rate entries start at offset 64, four bytes each. With 3 rates, list is 76 and the frame
  // chunks start at 88.
  uint32_t list = 64 + 4 * static_cast<uint32_t>(model.rates.size());
  uint32_t length = list + 12;
  for (const Frame& f : model.frames) length += chunkBytes(f);
  // The length is compared first: once it matches, the offsets read below lie inside the file. It
  // also catches an old tail left behind when a shorter file replaces a longer one.
  if (bytes.size() != length) return format("length %u, expected %u", unsigned(bytes.size()), length);
  if (loadLE32(bytes, 4) != length - 8) return "RIFF size not the length - 8";
  if (loadLE32(bytes, 60) != model.rates.size() * 4) return "rate size";
  if (loadLE32(bytes, list + 4) != length - list - 8) return "frame-list size";
  for (size_t i = 0; i < model.rates.size(); i++) {
    if (loadLE32(bytes, 64 + 4 * i) != model.rates[i]) return format("rate entry %d", int(i));
  }
  return "";
}

// Asks for every page through one open handle and stops at the first fault. The handle is closed
// after the loop in either case, since kernelClean would otherwise count it against the filter.
std::string probeFault(const Entries& entries, const std::wstring& name, const Model& model) {
  int32_t handle = krnOpenFile(name.c_str(), kKrnReadOnly, kKrnPermRead);
  if (handle < 0) return "cannot open it";
  std::string fault;
  int32_t total = static_cast<int32_t>(model.frames.size());
  // One pass more than there are frames: with 3 frames the pages asked are 1, 2, 3 and then 0.
  for (int32_t page = 1; page <= total + 1 && fault.empty(); page++) {
    FltImageInfo info{};
    // Set beforehand to see what the filter leaves alone: 0x1 must survive beside kInfoMultiFrame,
    // and -5 must come back unchanged.
    info.flags = 0x1;
    info.xResolution = -5;
    FltPageOptions options{0, page == total + 1 ? 0 : page};
    FltInfoRequest request{handle, &info, &options};
    int32_t result = entries.info(&request);
    // Page 0 stands for "out of range": it settles on the last frame.
    int32_t shown = page == total + 1 ? total : page;
    const Frame& f = model.frames[static_cast<size_t>(shown - 1)];
    if (result != kResultOk) {
      fault = format("page %d: result %d", page, result);
    } else if (info.totalPages != total || info.pageNumber != shown ||
               options.pageNumber != shown) {
      fault = format("page %d: frame %d of %d", page, info.pageNumber, info.totalPages);
    } else if (info.width != f.width || info.height != f.height ||
               info.bitsPerPixel != static_cast<uint32_t>(f.depth)) {
      fault = format("page %d: %dx%d %u-bit", page, info.width, info.height, info.bitsPerPixel);
    } else if (info.formatCode != kFormatAni || info.flags != (0x1 | kInfoMultiFrame) ||
               info.auxValue != 0 || info.xResolution != -5) {
      fault = format("page %d: format %u flags %#x aux %u xres %d", page, info.formatCode,
                     info.flags, info.auxValue, info.xResolution);
    }
  }
  krnCloseFile(handle);
  return fault;
}

// Returns the first difference between a load and its frame, or an empty text. The result and the
// argument faults come first, so a failed call is reported as such and not as differing rows.
std::string loadFault(const LoadTrace& t, const Frame& f, uint32_t rate) {
  if (t.result != kResultOk) return format("result %d", t.result);
  if (!t.argumentFault.empty()) return t.argumentFault;
  if (t.rowCalls != f.height || t.rows != storedRows(f)) return "colour rows differ";
  if (t.maskCalls != 1 || !t.maskBeforeLastRow) return "mask not delivered before the last row";
  if (t.andMask != storedAndMask(f)) return "AND mask differs";
  for (size_t i = 0; i < f.palette.size(); i += 4) {
    const uint8_t* got = &t.bitmap.palette[i];
    // Three colour bytes must match, and the fourth must arrive as 0 whatever the frame holds
    // there.
    if (std::memcmp(got, &f.palette[i], 3) != 0 || got[3] != 0) {
      return format("palette entry %d", int(i / 4));
    }
  }
  if (t.bitmap.viewPerspective != kViewBottomLeft) return "viewPerspective";
  if (t.bitmap.order != (f.depth > 8 ? 1u : 0u)) return format("order %u", t.bitmap.order);
  // The delay is 16 for each unit of the rate: a rate of 6 must give 96.
  if (t.bitmap.delay != 16 * rate) return format("delay %u, expected %u", t.bitmap.delay, 16 * rate);
  return "";
}

// Cleared by handMadeFile when its trial load returns kErrBadFormat; the load cases after that do
// not run.
bool gLoadBuilt = true;

// Every check of one state of a file: layout on disk, the probe, a load of
// every frame, and the system's loader.
void verify(const std::string& label, const Entries& entries, const std::wstring& name,
            const Model& model, uint32_t readBufferSize, bool layout = true,
            CursorLoader loader = kLoadImage) {
  if (layout) {
    std::string fault = layoutFault(name, model);
    check(fault.empty(), label + ": length, container sizes and rate table" +
                             (fault.empty() ? "" : ": " + fault));
  }
  std::string fault = probeFault(entries, name, model);
  check(fault.empty() && kernelClean(),
        label + format(": fltInfo describes all %d frames", int(model.frames.size())) +
            (fault.empty() ? "" : ": " + fault) + leftOver());
  for (size_t i = 0; i < model.frames.size(); i++) {
    const Frame& f = model.frames[i];
    std::string what = label + format(": fltLoad frame %d (%s) gives its rows, mask, palette, delay",
                                      int(i + 1), f.label.c_str());
    if (!gLoadBuilt) {
      unavailable(what, "fltLoad is not built in this library");
      continue;
    }
    // One load of each state lets the mask receiver keep the mask.
    LoadTrace t = loadFrame(entries, name, static_cast<int32_t>(i + 1), f.depth, f.width,
                            f.height, readBufferSize, i == 0);
    uint32_t rate = i < model.rates.size() ? model.rates[i] : 0;
    fault = loadFault(t, f, rate);
    check(fault.empty() && kernelClean(), what + (fault.empty() ? "" : ": " + fault) + leftOver());
  }
  checkWithPlatform(label, name, model.frames, loader);
}

// Checks how the filter used its callbacks as well as its result, because a save can return
// success and still have asked for rows in the wrong order or never released the image.
std::string saveFault(const SaveTrace& t, const Frame& f, int32_t depth, uint32_t flags) {
  if (t.result != kResultOk) return format("result %d", t.result);
  if (!t.argumentFault.empty()) return t.argumentFault;
  if (t.prepareCalls != 1 || t.releaseCalls != 1) {
    return format("prepareImage %d, releaseImage %d calls", t.prepareCalls, t.releaseCalls);
  }
  if (t.providerCalls != (f.hasMask ? 1 : 0)) return "mask provider calls";
  // Above 8 bits kSaveWide must appear in both sets of flags, added to those the caller passed; at
  // 8 bits and below they must stay as they were.
  uint32_t wide = depth > 8 ? kSaveWide : 0;
  if (t.flagsAfter != (flags | wide) || t.workingFlags != (flags | wide)) {
    return format("flags %#x, working flags %#x", t.flagsAfter, t.workingFlags);
  }
  if (t.rowsAsked.size() != static_cast<size_t>(f.height)) return "row count";
  for (int32_t i = 0; i < f.height; i++) {
    // A bottom-left frame is asked for rows 0, 1, 2 and so on; a top-down one of 17 rows for 16,
    // 15, down to 0.
    int32_t expected = f.viewPerspective == kViewBottomLeft ? i : f.height - 1 - i;
    if (t.rowsAsked[static_cast<size_t>(i)] != expected) return "row order";
  }
  return "";
}

// One save of the scenario; the model follows only when it succeeds.
bool saveStep(const std::string& label, const Entries& entries, const std::wstring& name,
              const Frame& f, uint32_t flags, uint32_t pageFlags, int32_t pageNumber) {
  SaveTrace t = saveFrame(entries, name, f, f.depth, flags, pageFlags, pageNumber);
  std::string fault = saveFault(t, f, f.depth, flags);
  return check(fault.empty() && kernelClean(),
               label + ": fltSave returns 1, callbacks as agreed" +
                   (fault.empty() ? "" : ": " + fault) + leftOver());
}

bool deleteStep(const std::string& label, const Entries& entries, const std::wstring& name,
                int32_t page) {
  FltPageOptions options{0, page};
  FltDeleteRequest request{name.c_str(), page, &options};
  int32_t result = entries.remove(&request);
  return check(result == kResultOk && kernelClean(),
               label + format(": fltDeletePage returns 1 (%d)", result) + leftOver());
}

void insertAt(Model* model, const Frame& f, int32_t pageNumber) {
  size_t n = model->frames.size();
  // Pages count from 1, and a page outside the file means the end. With 4 frames, page 2 lands at
  // index 1, while 0 or 99 lands at index 4.
  size_t at = pageNumber >= 1 && static_cast<size_t>(pageNumber) <= n
                  ? static_cast<size_t>(pageNumber - 1)
                  : n;
  model->frames.insert(model->frames.begin() + static_cast<long>(at), f);
  // The new step is shown as long as the one it displaces, or the last one.
  uint32_t shown = at < model->rates.size() ? model->rates[at] : model->rates.back();
  model->rates.insert(model->rates.begin() + static_cast<long>(at), shown);
}

// A deletion cuts the frame out and its step with it: one step per frame.
void deleteAt(Model* model, int32_t pageNumber) {
  // pageNumber must name a frame the model holds. Frames and rates are erased at the same index,
  // so the later frames keep their own rates.
  model->frames.erase(model->frames.begin() + (pageNumber - 1));
  model->rates.erase(model->rates.begin() + (pageNumber - 1));
}

// Builds the file's bytes from the model with the host's own writer, so reading can be tested
// without relying on the filter's saving.
Bytes handMade(const Model& model) {
  TestAni layout;
  layout.hasRate = true;
  layout.rate = model.rates;
  for (const Frame& f : model.frames) {
    TestImage image;
    image.width = f.width;
    image.height = f.height;
    image.bitCount = static_cast<uint16_t>(f.depth);
    image.palette = f.palette;
    image.colour = storedRows(f);
    image.mask = storedAndMask(f);
    layout.frames.push_back(iconChunk(image));
  }
  return buildAni(layout);
}

// A file written by the host alone: the probe, the load and the system's
// loader all read it, which proves the checks before the filter writes.
void handMadeFile(const Entries& entries, const std::wstring& folder) {
  section("a file written by the host");
  std::wstring name = folder + L"fait-main-\u00e9.ani";
  Model model;
  model.frames.push_back(makeFrame("mono", 24, 20, 1, 11, kViewBottomLeft, true));
  model.frames.push_back(makeFrame("16 colours", 24, 20, 4, 12));
  model.frames.push_back(makeFrame("256 colours", 24, 20, 8, 13));
  model.frames.push_back(makeFrame("true colour", 24, 20, 24, 14));
  // Four different rates, so a delay taken from the wrong step shows.
  model.rates = {3, 4, 5, 6};
  if (!check(krnWriteWhole(name, handMade(model)), "the host writes it through the kernel")) return;
  LoadTrace probe = loadFrame(entries, name, 1, 1, 24, 20, 4096);
  // kErrBadFormat for this well-formed file is taken to mean that fltLoad is not built. The trial
  // has to precede verify, which reads the flag.
  gLoadBuilt = probe.result != kErrBadFormat;
  verify("hand-made", entries, name, model, 4096, false, kLoadCursorFromFile);
}

// A request that must fail: its result, no callback beyond those named, and
// the file untouched.
void refused(const std::string& label, int32_t result, int32_t expected, const std::wstring& file,
             const Bytes& before, const std::string& more = "") {
  Bytes after;
  // An empty before stands for a file that must not exist afterwards; any other content must still
  // be there byte for byte.
  bool unchanged = before.empty() ? !winExists(file) : (winRead(file, &after) && after == before);
  check(result == expected && unchanged && more.empty() && kernelClean(),
        label + format(": %d", expected) +
            (result == expected ? "" : format(" (got %d)", result)) +
            (unchanged ? "" : ", file changed") + (more.empty() ? "" : ", " + more) + leftOver());
}

// Returns the bare result for refused to judge, where deleteStep counts anything but success as a
// failure.
int32_t deletePage(const Entries& entries, const std::wstring& name, int32_t page) {
  FltPageOptions options{0, page};
  FltDeleteRequest request{name.c_str(), page, &options};
  return entries.remove(&request);
}

// Expecting 0 and 0 means the request is turned down before the host prepares an image; 1 and 1
// means a failure after that, where the release is still due.
std::string callbackFault(const SaveTrace& t, int prepare, int release) {
  if (t.prepareCalls != prepare || t.releaseCalls != release) {
    return format("prepareImage %d, releaseImage %d calls", t.prepareCalls, t.releaseCalls);
  }
  return t.argumentFault;
}

// The model must describe the file as it stands and hold at least one frame. The file's bytes are
// read once, and each refusal on this file is compared with them, so none of these requests may
// change it.
void runBadRequests(const Entries& entries, const std::wstring& folder, const std::wstring& name,
                    const Model& model) {
  section("requests that fail");
  Bytes before;
  winRead(name, &before);
  const Frame& first = model.frames.front();

  // The depth argument is 16 while the frame keeps its own. The filter must refuse before any
  // callback and leave the flags at 0x2.
  SaveTrace t = saveFrame(entries, name, first, 16, 0x2, 0, 2);
  refused("fltSave at 16 bits", t.result, kErrBitDepth, name, before,
          callbackFault(t, 0, 0) + (t.flagsAfter == 0x2 ? "" : " flags changed"));
  // One pixel wider than the 255x255 frame that the scenario saves with success, and low enough
  // that only the width can be the cause.
  Frame tooWide = makeFrame("256x10", 256, 10, 24, 31);
  t = saveFrame(entries, name, tooWide, 24, 0, 0, 2);
  refused("fltSave of 256 x 10", t.result, kErrTooLarge, name, before,
          callbackFault(t, 0, 0) + (t.flagsAfter == 0 ? "" : " kSaveWide set"));
  t = saveFrame(entries, name, first, first.depth, kSaveAppend, 0, 0, 0);
  refused("fltSave whose prepareImage returns 0", t.result, 0, name, before, callbackFault(t, 1, 1));

  refused("fltDeletePage of page 0", deletePage(entries, name, 0), kErrPageRange, name, before);
  refused("fltDeletePage of page -1", deletePage(entries, name, -1), kErrPageRange, name, before);
  // With 2 frames this asks for page 3, the first that does not exist.
  int32_t beyond = static_cast<int32_t>(model.frames.size()) + 1;
  refused("fltDeletePage beyond the last frame", deletePage(entries, name, beyond), kErrPageRange,
          name, before);

  std::wstring single = folder + L"une-seule-\u00e9.ani";
  SaveTrace made = saveFrame(entries, single, first, first.depth, 0, 0, 1);
  Bytes one;
  if (check(made.result == kResultOk && winRead(single, &one), "a one-frame file is made")) {
    refused("fltDeletePage of the only frame", deletePage(entries, single, 1), kErrOnlyPage,
            single, one);
    // The lock is held to the end of this block and so covers both refusals. It bars writing only:
    // refused still has to read the file back to compare it.
    WinLock lock(single);
    t = saveFrame(entries, single, first, first.depth, kSaveAppend, 0, 0);
    refused("fltSave append to a file locked against writing", t.result, kErrCreate, single, one,
            callbackFault(t, 1, 1));
    refused("fltDeletePage in a file locked against writing", deletePage(entries, single, 1),
            kErrCreate, single, one);
  }

  // A host result other than 1 ends the call and comes back unchanged.
  std::wstring scratch = folder + L"brouillon-\u00e9.ani";
  // This save stops partway, so it works on a copy and leaves the main file alone for the cases
  // that follow. Only the result and the callbacks are judged, not the copy's content.
  winWrite(scratch, before);
  t = saveFrame(entries, scratch, first, first.depth, kSaveAppend, 0, 0, 1, 2);
  std::string stopped = callbackFault(t, 1, 1);
  // Rows count from 0, so stopping at row 2 means that rows 0, 1 and 2 were asked for, three in
  // all.
  if (t.rowsAsked.size() != 3) stopped += format(" %d rows asked", int(t.rowsAsked.size()));
  check(t.result == 0 && stopped.empty() && kernelClean(),
        "fltSave whose getImageRow returns 0 for row 2: 0" +
            (t.result == 0 ? "" : format(" (got %d)", t.result)) +
            (stopped.empty() ? "" : ", " + stopped) + leftOver());
  if (gLoadBuilt) {
    LoadTrace l = loadFrame(entries, name, 1, first.depth, first.width, first.height, 4096, false, 5);
    // Row 5 is the sixth call. The mask is due only shortly before the last row, so none may have
    // arrived yet.
    bool stoppedThere = l.result == 0 && l.rowCalls == 6 && l.maskCalls == 0;
    check(stoppedThere && kernelClean(),
          "fltLoad whose rowCallback returns 0 for row 5: 0, no later row, no mask" +
              (stoppedThere ? "" : format(" (got %d, %d rows, %d masks)", l.result, l.rowCalls,
                                          l.maskCalls)) +
              leftOver());
  }

  std::wstring missing = folder + L"absent-\u00e9.ani";
  // The empty Bytes make refused demand that the failed call did not create the file.
  refused("fltDeletePage of a missing file", deletePage(entries, missing, 1), kErrCreate,
          missing, Bytes());
  std::wstring text = folder + L"pas-un-curseur-\u00e9.txt";
  Bytes words = {'n', 'o', 't', ' ', 'a', ' ', 'c', 'u', 'r', 's', 'o', 'r', '\r', '\n'};
  winWrite(text, words);
  // An insertion has to fit into what the file already holds, so foreign content must be refused
  // and kept, with prepareImage and releaseImage called once each.
  t = saveFrame(entries, text, first, first.depth, 0, kPageInsert, 2);
  refused("fltSave insert into a file that is not a cursor", t.result, kErrBadFormat, text, words,
          callbackFault(t, 1, 1));
  refused("fltDeletePage in a file that is not a cursor", deletePage(entries, text, 2),
          kErrBadFormat, text, words);
  std::wstring empty = folder + L"vide.ani";
  winWrite(empty, Bytes());
  if (gLoadBuilt) {
    LoadTrace l = loadFrame(entries, missing, 1, 1, 8, 8, 4096);
    refused("fltLoad of a missing file", l.result, kErrOpen, missing, Bytes());
    l = loadFrame(entries, text, 1, 1, 8, 8, 4096);
    refused("fltLoad of a file that is not a cursor", l.result, kErrBadFormat, text, words);
    l = loadFrame(entries, empty, 1, 1, 8, 8, 4096);
    Bytes nothing;
    // Compared here and not through refused, where an empty before would mean that the file must
    // not exist.
    bool stillEmpty = winRead(empty, &nothing) && nothing.empty();
    check(l.result == kResultEmpty && stillEmpty && kernelClean(),
          "fltLoad of an empty file: 0" +
              (l.result == kResultEmpty ? "" : format(" (got %d)", l.result)) + leftOver());
  } else {
    unavailable("fltLoad of missing, foreign and empty files", "fltLoad is not built in this library");
  }
}

}  // namespace

void runScenario(const Entries& entries, const std::wstring& folder) {
  // Taken before any call to the filter, so that blocks the host already holds are not blamed on
  // it.
  gBaseline = krnLiveBlocks();
  installSettings(true);
  handMadeFile(entries, folder);

  section("scenario: one file edited at every depth");
  std::wstring name = folder + L"\u5149\u6807-\u52a8\u753b.ani";
  // 21 pixels fill no whole number of bytes at 1 or 4 bits and no multiple of four bytes at 8 or
  // 24, so every depth needs row padding. A height of 17 makes swapped dimensions show.
  const int32_t w = 21;
  const int32_t h = 17;
  Model model;
  Frame a1 = makeFrame("A 1-bit", w, h, 1, 1);
  Frame b4 = makeFrame("B 4-bit", w, h, 4, 2);
  Frame c8 = makeFrame("C 8-bit top-down", w, h, 8, 3, 0);
  Frame d24 = makeFrame("D 24-bit", w, h, 24, 4);
  Frame e24 = makeFrame("E 24-bit top-down", w, h, 24, 5, 0);
  Frame f1 = makeFrame("F 1-bit mono", w, h, 1, 6, kViewBottomLeft, true);
  Frame g8 = makeFrame("G 8-bit unmasked", w, h, 8, 7);
  // Without a mask, saveFault expects no call to the mask provider at all.
  g8.hasMask = false;
  Frame h4 = makeFrame("H 4-bit top-down", w, h, 4, 8, 0);

  // Every later step edits this file, so the scenario ends here if the save fails.
  if (!saveStep("create A", entries, name, a1, 0, 0, 1)) {
    if (!winExists(name)) unavailable("the rest of the scenario", "fltSave made no file");
    return;
  }
  model.frames = {a1};
  // A new file's only step is expected to have a rate of 6, and insertAt copies that rate to the
  // steps added later.
  model.rates = {6};
  verify("create A", entries, name, model, 4096);

  // The filter is given page 1 together with kSaveAppend, and the model appends: the flag is
  // expected to outweigh the page.
  if (saveStep("append B", entries, name, b4, kSaveAppend, 0, 1)) insertAt(&model, b4, 0);
  // The read buffer size changes between states (4096, 64, 100, 1, 333), so that loads reach the
  // end of the buffer at different places in the file.
  verify("append B", entries, name, model, 64);

  if (saveStep("insert C at 2", entries, name, c8, 0, kPageInsert, 2)) insertAt(&model, c8, 2);
  verify("insert C at 2", entries, name, model, 4096);

  // The file has 3 frames, A, C and B; a page beyond them without a flag is expected to append,
  // giving A, C, B, D.
  if (saveStep("page 99 appends D", entries, name, d24, 0, 0, 99)) insertAt(&model, d24, 0);
  verify("page 99 appends D", entries, name, model, 100);

  // With both flags set, insertion is expected to win: E goes before A and no frame is lost.
  if (saveStep("insert E at 1", entries, name, e24, 0, kPageInsert | kPageReplace, 1)) {
    insertAt(&model, e24, 1);
  }
  verify("insert E at 1", entries, name, model, 4096);

  // A replacement changes the frame but not the rate table, so only model.frames is touched. The
  // order is now E, A, F, B, D.
  if (saveStep("replace 3 by F", entries, name, f1, 0, kPageReplace, 3)) model.frames[2] = f1;
  verify("replace 3 by F", entries, name, model, 4096);

  if (saveStep("replace 2 by G", entries, name, g8, 0, kPageReplace, 2)) model.frames[1] = g8;
  verify("replace 2 by G", entries, name, model, 1);

  // H goes before D, giving E, G, F, B, H, D, six frames in all.
  if (saveStep("insert H at 5", entries, name, h4, 0, kPageInsert, 5)) insertAt(&model, h4, 5);
  verify("insert H at 5", entries, name, model, 4096);

  if (deleteStep("delete 1", entries, name, 1)) deleteAt(&model, 1);
  verify("delete 1", entries, name, model, 4096);
  // Five frames are left after the first deletion, so page 5 is the last, D. Deleting page 2
  // afterwards removes F and leaves G, B, H.
  if (deleteStep("delete the last", entries, name, 5)) deleteAt(&model, 5);
  verify("delete the last", entries, name, model, 333);
  if (deleteStep("delete 2", entries, name, 2)) deleteAt(&model, 2);
  verify("delete 2", entries, name, model, 4096);

  // Page 1 without a flag creates the file anew over the longer one; an
  // append afterwards must land where the readers find it.
  Frame j24 = makeFrame("J 24-bit", w, h, 24, 9);
  Frame k1 = makeFrame("K 1-bit mono top-down", w, h, 1, 10, 0, true);
  // The whole model is replaced, since none of the earlier frames or rates may survive.
  if (saveStep("page 1 creates over it", entries, name, j24, 0, 0, 1)) model = Model{{j24}, {6}};
  verify("page 1 creates over it", entries, name, model, 4096);
  if (saveStep("append K", entries, name, k1, kSaveAppend, 0, 0)) insertAt(&model, k1, 0);
  verify("append K", entries, name, model, 4096);

  section("scenario: frames of different sizes");
  std::wstring sizes = folder + L"tailles-\u00e9.ani";
  Model mixed;
  Frame tiny = makeFrame("1x1 24-bit", 1, 1, 24, 21);
  Frame wide = makeFrame("255x255 8-bit", 255, 255, 8, 22);
  Frame flat = makeFrame("33x7 1-bit", 33, 7, 1, 23);
  Frame tall = makeFrame("7x33 4-bit", 7, 33, 4, 24);
  // Page 0 without a flag is expected to create the file, as page 1 does above.
  if (saveStep("create 1x1", entries, sizes, tiny, 0, 0, 0)) mixed = Model{{tiny}, {6}};
  for (const Frame* f : {&wide, &flat, &tall}) {
    if (saveStep("append " + f->label, entries, sizes, *f, kSaveAppend, 0, 0)) insertAt(&mixed, *f, 0);
  }
  if (!mixed.frames.empty()) verify("mixed sizes", entries, sizes, mixed, 4096);

  // Runs last, on the file and model as the append of K left them.
  runBadRequests(entries, folder, name, model);
}
