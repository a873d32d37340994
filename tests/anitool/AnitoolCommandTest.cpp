// anitool run as a person runs it: help, one-line errors with their exit
// statuses, and the commands' effect on the files.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "AniBuilder.h"
#include "Peers.h"
#include "Pictures.h"
#include "TestHost.h"

using namespace anitool;

namespace {

// Counts newline characters, not lines of text: "a\nb" gives 1, and so does "a\n". A check for
// exactly one therefore passes only when the output has one newline.
int lineCount(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Help asked for goes to standard output with status 0, while a bare call puts its usage text on
// standard error with status 2. Where rfind() is given position 0 it can match only there, so
// those checks mean "starts with" and fail if anything is printed ahead of the usage line.
TEST(AnitoolCommand, HelpForTheToolAndEveryCommand) {
  ChildRun tool = runAnitool({"--help"});
  ASSERT_TRUE(tool.exited);
  EXPECT_EQ(tool.status, 0);
  for (const char* command : {"info", "extract", "create", "add", "replace", "delete", "timing", "hotspot",
                              "xcursor", "preview", "demo"}) {
    // The two spaces before the name and the one after it tie the match to a whole word set off
    // like an entry of the listing. A command named only inside a longer word, or after a single
    // space in a sentence, does not count.
    EXPECT_NE(tool.out.find(std::string("  ") + command + " "), std::string::npos) << command;
    ChildRun help = runAnitool({command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_EQ(help.out.rfind(std::string("usage: anitool ") + command, 0), 0u) << help.out;
  }
  // Each theme subcommand's help is its own; the word's is all of them.
  ChildRun import = runAnitool({"theme", "import", "--help"});
  // SOURCE is given without OUT, so this also pins that --help is answered on a command line that
  // is not complete.
  ChildRun exportHelp = runAnitool({"theme", "export", "SOURCE", "--help"});
  ChildRun build = runAnitool({"theme", "build", "--help"});
  ChildRun theme = runAnitool({"theme", "--help"});
  EXPECT_EQ(import.out.rfind("usage: anitool theme import", 0), 0u) << import.out;
  EXPECT_EQ(import.out.find("theme export"), std::string::npos) << import.out;
  EXPECT_EQ(exportHelp.out.rfind("usage: anitool theme export", 0), 0u) << exportHelp.out;
  EXPECT_EQ(exportHelp.out.find("theme import"), std::string::npos) << exportHelp.out;
  EXPECT_EQ(build.out.rfind("usage: anitool theme build", 0), 0u) << build.out;
  // The three texts must appear byte for byte in this order, with one added newline between
  // neighbours. A new theme subcommand, or a change of order, has to be made here as well.
  EXPECT_EQ(theme.out, import.out + "\n" + exportHelp.out + "\n" + build.out);
  ChildRun bare = runAnitool({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_NE(bare.err.find("usage: anitool"), std::string::npos);
}

// The depths the help texts name are the ones --depth takes, wherever they
// are named.
TEST(AnitoolCommand, HelpNamesTheDepthsDepthTakes) {
  // Depth 2 is refused so that the tool itself spells out the depths it takes. Status 2 marks a
  // usage error, not a complaint about in.png, which this test does not create.
  ChildRun refused = runAnitool({"create", "out.ani", "in.png", "--depth", "2"});
  EXPECT_EQ(refused.status, 2);
  const std::string lead = "anitool: --depth must be ";
  ASSERT_EQ(refused.err.rfind(lead, 0), 0u) << refused.err;
  // Cuts the list out of the message. From "anitool: --depth must be 1, 4, 8, 24 or 32, not 2" the
  // lead is dropped and the text ends before ", not 2", which leaves "1, 4, 8, 24 or 32". The help
  // texts are searched for that very string, so punctuation and order have to agree too.
  size_t end = refused.err.find(", not 2");
  ASSERT_NE(end, std::string::npos) << refused.err;
  const std::string depths = refused.err.substr(lead.size(), end - lead.size());
  // Guards the cut itself: an empty or misplaced piece could be found in the help by accident and
  // let the later checks pass.
  EXPECT_NE(depths.find(" or 32"), std::string::npos) << depths;
  ChildRun tool = runAnitool({"--help"});
  EXPECT_NE(tool.out.find("Depths are " + depths + " bits per pixel;"), std::string::npos) << tool.out;
  ChildRun create = runAnitool({"create", "--help"});
  EXPECT_NE(create.out.find("at depth D (" + depths + ";"), std::string::npos) << create.out;
  // A placeholder in braces that reached the user unfilled would be caught here, in the tool's
  // help and in that of create.
  for (const ChildRun* help : {&tool, &create}) EXPECT_EQ(help->out.find('{'), std::string::npos) << help->out;
}

// One command line and the refusal it must meet. In the cases below status 1 goes with a file or a
// request that cannot be carried out, and status 2 with a wrongly written command line. Status 2
// also makes the loop cut the pointer to the help off the printed line, so a message here is
// written without it.
struct ErrorCase {
  const char* name;
  std::vector<std::string> args;  // FOLDER is replaced by the test's folder
  int status;
  std::string message;  // the whole line, FOLDER replaced as well
};

// Each refusal is one line on standard error that names the file and what is
// wrong, with a non-zero exit status; nothing on standard output.
TEST(AnitoolCommand, EveryRefusalIsOneClearLine) {
  std::string folder = scratchFolder("errors");
  std::string picture = writePicture(folder, "f.png", patternPicture(16, 16, 3, true, 0));
  writePicture(folder, "wide.png", patternPicture(300, 20, 3, false, 0));
  // Each stream is a temporary that is closed at the end of its statement, so the bytes are on
  // disk before the tool is run.
  std::ofstream(folder + "/notpng.png") << "GIF89a, honestly";
  std::ofstream(folder + "/text.ani") << "plain text, not RIFF";
  // The length is passed because the literal holds zero bytes: without it the string would end
  // after "RIFF\x04". The 16 bytes are four groups of four, and the file stops right after the
  // name "anih", with no chunk size behind it.
  std::ofstream(folder + "/cut.ani") << std::string("RIFF\x04\0\0\0ACONanih", 16);
  // Twelve bytes, ending after "ACON". Four bytes fewer than cut.ani make a different refusal:
  // result -7 for a file cut short, against -9 for damaged chunks.
  std::ofstream(folder + "/short.ani") << std::string("RIFF\x04\0\0\0ACON", 12);
  std::ofstream(folder + "/left_ptr") << std::string("Xcur\x10\0\0\0\0\0\1\0\0\0\0\0", 16);
  // Many of the messages below depend on this file: two frames and so two steps, each frame 16 x
  // 16. That is why frame 3 is missing, --at takes 1 to 3, three delays are one too many and a
  // hotspot must stay below 16.
  ASSERT_EQ(runAnitool({"create", folder + "/a.ani", picture, picture, "--depth", "4"}).status, 0);
  ASSERT_EQ(runAnitool({"create", folder + "/one.ani", picture, "--depth", "4"}).status, 0);
  std::filesystem::copy_file(folder + "/a.ani", folder + "/ro.ani");
  // permissions() replaces the whole mode by default, so reading by the owner is all that is left.
  // It is done to a copy, because other cases need a.ani to be writable and to fail for their own
  // reasons.
  std::filesystem::permissions(folder + "/ro.ani", std::filesystem::perms::owner_read);
  // Shared by the three cases that give a PNG where a cursor belongs, and by the JSON check at the
  // end. FOLDER stays in it until place() is applied.
  const std::string png = "a PNG picture, not a cursor; make one of it with: anitool create OUT.ani FOLDER/f.png";

  // The cases run in order in one folder, so each refusal must leave a.ani as it was: a frame
  // wrongly added or deleted would change the counts that later messages quote. FOLDER/b.ani is
  // the target of the refused create commands and must not exist at the end.
  const std::vector<ErrorCase> cases = {
      {"missing file", {"info", "FOLDER/nothing.ani"}, 1, "anitool: FOLDER/nothing.ani: no such file"},
      {"missing picture", {"create", "FOLDER/b.ani", "FOLDER/nothing.png"}, 1,
       "anitool: FOLDER/nothing.png: no such file"},
      {"a GIF as a frame", {"add", "FOLDER/a.ani", "FOLDER/notpng.png"}, 1,
       "anitool: FOLDER/notpng.png: a GIF picture; frames are PNG pictures: save it as PNG first"},
      {"text as a frame", {"create", "FOLDER/b.ani", "FOLDER/text.ani"}, 1,
       "anitool: FOLDER/text.ani: not a PNG picture; give each frame as a PNG picture"},
      {"a cursor as a frame", {"create", "FOLDER/b.ani", "FOLDER/a.ani"}, 1,
       "anitool: FOLDER/a.ani: a cursor, not a picture; take its frames out as PNG pictures with: anitool extract "
       "FOLDER/a.ani OUTDIR"},
      {"frame above 255", {"create", "FOLDER/b.ani", "FOLDER/f.png", "FOLDER/wide.png"}, 1,
       "anitool: FOLDER/wide.png: frame is 300 x 20 pixels; a frame is at most 255 x 255"},
      {"replace beyond the last frame", {"replace", "FOLDER/a.ani", "3", "FOLDER/f.png"}, 1,
       "anitool: FOLDER/a.ani: no frame 3 (the file has 2 frames)"},
      {"delete beyond the last frame", {"delete", "FOLDER/a.ani", "7"}, 1,
       "anitool: FOLDER/a.ani: no frame 7 (the file has 2 frames)"},
      {"insert beyond the end", {"add", "FOLDER/a.ani", "FOLDER/f.png", "--at", "4"}, 1,
       "anitool: FOLDER/a.ani: no frame position 4 (the file has 2 frames; --at takes 1 to 3)"},
      {"frame number 0", {"delete", "FOLDER/a.ani", "0"}, 2, "anitool: frame number must be 1 or more, not '0'"},
      {"not a cursor", {"info", "FOLDER/text.ani"}, 1,
       "anitool: FOLDER/text.ani: not a cursor: anitool reads animated cursors (.ani) and static ones (.cur, .ico); "
       "check that the file is one (result -9)"},
      {"a damaged cursor", {"extract", "FOLDER/cut.ani", "FOLDER/out"}, 1,
       "anitool: FOLDER/cut.ani: an animated cursor the filter cannot read: its chunks are damaged or miscounted; "
       "save it again with the program that made it (result -9)"},
      {"cut short", {"timing", "FOLDER/short.ani", "--delay", "10"}, 1,
       "anitool: FOLDER/short.ani: the file is cut short or cannot be read; get a whole copy of it (result -7)"},
      {"a PNG to info", {"info", "FOLDER/f.png"}, 1, "anitool: FOLDER/f.png: " + png},
      {"a PNG to edit", {"hotspot", "FOLDER/f.png", "1,1"}, 1, "anitool: FOLDER/f.png: " + png},
      {"a PNG to add to", {"add", "FOLDER/f.png", "FOLDER/f.png"}, 1, "anitool: FOLDER/f.png: " + png},
      {"a GIF to export", {"xcursor", "FOLDER/notpng.png", "FOLDER/x"}, 1,
       "anitool: FOLDER/notpng.png: a GIF picture, not a cursor; save it as PNG, then make a cursor of it with: "
       "anitool create OUT.ani PICTURE.png"},
      {"an X11 cursor", {"preview", "FOLDER/left_ptr", "FOLDER/p.gif"}, 1,
       "anitool: FOLDER/left_ptr: an X11 cursor, which anitool reads only in a theme; make a pack of the theme "
       "with: anitool theme export XTHEME OUT"},
      {"delays for other steps", {"timing", "FOLDER/a.ani", "--delays", "10,20,30"}, 1,
       "anitool: FOLDER/a.ani: has 2 steps, but --delays lists 3; give 2, one delay per step"},
      {"hotspot outside", {"hotspot", "FOLDER/a.ani", "99,99"}, 1,
       "anitool: FOLDER/a.ani: hotspot 99,99 lies outside frame 1, which is 16 x 16; give X below 16 and Y below 16"},
      {"the only frame", {"delete", "FOLDER/one.ani", "1"}, 1,
       "anitool: FOLDER/one.ani: frame 1 is its only frame, and a cursor keeps one; replace it instead: anitool "
       "replace FILE 1 FRAME.png"},
      {"read-only", {"timing", "FOLDER/ro.ani", "--delay", "10"}, 1,
       "anitool: FOLDER/ro.ani: the file is read-only; make it writable (chmod u+w) to edit it"},
      {"theme import usage", {"theme", "import", "FOLDER"}, 2, "anitool: theme import needs SOURCE and OUT"},
      {"bad depth", {"create", "FOLDER/b.ani", "FOLDER/f.png", "--depth", "16"}, 2,
       "anitool: --depth must be 1, 4, 8, 24 or 32, not 16"},
      {"preview not to a GIF", {"preview", "FOLDER/a.ani", "FOLDER/a.png"}, 2,
       "anitool: preview writes a GIF: OUT.gif must end in .gif, not 'FOLDER/a.png'"},
      {"unknown command", {"explode", "FOLDER/a.ani"}, 2, "anitool: unknown command 'explode'"},
  };
  // Replaces every FOLDER, as one message can name the folder twice. Each search starts again from
  // the beginning of the text, so the loop ends only because the real path does not itself contain
  // the word FOLDER.
  auto place = [&](std::string text) {
    for (size_t at = text.find("FOLDER"); at != std::string::npos; at = text.find("FOLDER")) {
      text.replace(at, 6, folder);
    }
    return text;
  };
  for (const ErrorCase& c : cases) {
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(place(a));
    ChildRun run = runAnitool(args);
    ASSERT_TRUE(run.exited) << c.name;
    EXPECT_EQ(run.status, c.status) << c.name;
    std::string first = run.err.substr(0, run.err.find('\n'));
    // Usage errors end by pointing to the help.
    if (c.status == 2) first = first.substr(0, first.find(" (see 'anitool"));
    // Only the first line is compared here, and without its newline. The count below adds that
    // nothing follows it and that it is properly ended.
    EXPECT_EQ(first, place(c.message)) << c.name;
    EXPECT_EQ(lineCount(run.err), 1) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "/b.ani")) << "a refused create left a file";
  // Under --json the same words, the result beside them.
  ChildRun json = runAnitool({"info", folder + "/f.png", "--json"});
  // JSON output drops the "anitool: FILE: " lead of the text form: the error field holds the bare
  // message. The number beside it is the -9 that the text form prints as "(result -9)" for other
  // files that are not cursors.
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(parsedJson(json.out, "[d['error'], d['result']]"), "[\"" + place(png) + "\", -9]");
}

// Compares the whole of standard error, newline included, and the file's content before and after.
// The table of refusals checks the same message but does not look at the file.
TEST(AnitoolCommand, OnlyFrameCannotBeDeletedAndTheFileStaysAsItWas) {
  std::string folder = scratchFolder("only");
  std::string picture = writePicture(folder, "f.png", patternPicture(9, 9, 2, true, 0));
  std::string ani = folder + "/one.ani";
  ASSERT_EQ(runAnitool({"create", ani, picture, "--depth", "1"}).status, 0);
  std::string before = readText(ani);
  ChildRun run = runAnitool({"delete", ani, "1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "anitool: " + ani + ": frame 1 is its only frame, and a cursor keeps one; replace it instead: "
                     "anitool replace FILE 1 FRAME.png\n");
  EXPECT_EQ(readText(ani), before);
}

// The two frames differ in size, depth, hotspot and delay, so a value carried over from one frame
// to the other shows. Hotspot 19,9 is the last pixel of a 20 x 10 frame, and row 29 is the last of
// a frame 30 high: the largest values that still lie inside.
TEST(AnitoolCommand, InfoReportsEveryFrameAsTableAndJson) {
  std::string folder = scratchFolder("info");
  std::string a = writePicture(folder, "a.png", patternPicture(20, 10, 3, true, 0));
  std::string b = writePicture(folder, "b.png", gradientPicture(7, 30, 0));
  std::string ani = folder + "/i.ani";
  ASSERT_EQ(runAnitool({"create", ani, a, "--depth", "4", "--hotspot", "19,9"}).status, 0);
  ASSERT_EQ(runAnitool({"add", ani, b, "--depth", "24", "--delay", "50", "--hotspot", "2,29"}).status, 0);
  ChildRun table = runAnitool({"info", ani});
  ASSERT_EQ(table.status, 0) << table.err;
  // Compared as one string, so column widths and spacing count too. The delays follow from 60
  // jiffies a second: 6 j is 100 ms, the --delay of 50 ms is 3 j, and the loop is their sum, 9 j
  // or 150 ms. Frame 1 was created without --delay.
  EXPECT_EQ(table.out, ani + ": 2 frames, 2 steps, declared size 0 x 0\n"
                             "frame  size       depth  resolution   images  hotspot  delay               load\n"
                             "    1  20x10          4  -                 1     19,9  6 j (100 ms)        ok\n"
                             "    2  7x30          24  -                 1     2,29  3 j (50 ms)         ok\n"
                             "loop: 9 j (150 ms)\n"
                             "editable: the editors can edit this file\n");
  ChildRun json = runAnitool({"info", ani, "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"frames\": 2"), std::string::npos) << json.out;
  // These checks search the JSON as text, not as parsed data. The order of the keys, the spaces
  // and the three decimals of the milliseconds are therefore part of what is pinned.
  EXPECT_NE(json.out.find("\"loopJiffies\": 9, \"loopMs\": 150.000"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("{\"frame\": 2, \"infoResult\": 1, \"width\": 7, \"height\": 30, "
                          "\"bitsPerPixel\": 24, \"xResolutionDpi\": 0, \"yResolutionDpi\": 0, "
                          "\"images\": 1, \"loadedImage\": 1, \"directoryType\": 2, \"hotspotX\": 2, "
                          "\"hotspotY\": 29, \"stepDelays\": [{\"delayJiffies\": 3, \"delayMs\": 50.000}], "
                          "\"loadResult\": 1, \"loadDelayJiffies\": 3, \"imageList\": [{\"image\": 1, "
                          "\"directoryWidth\": 7, \"directoryHeight\": 30, \"width\": 7, \"height\": 30, "
                          "\"bitsPerPixel\": 24, \"format\": \"BMP\", \"hotspotX\": 2, \"hotspotY\": 29, "
                          "\"loadResult\": 1, \"meaning\": \"ok\"}], \"meaning\": \"success\"}"),
            std::string::npos)
      << json.out;
}

// A frame count of two billion over a frame list whose second chunk is not
// a frame: the locator answers every frame number with frame 1, so only the
// tool's own limit ends the listing.
TEST(AnitoolCommand, DamagedFrameCountEndsAtTheToolsLimit) {
  std::string folder = scratchFolder("count");
  TestAni layout;
  // Makes the header state the count given below, whatever number of chunks the frame list holds.
  layout.setFrameCount = true;
  layout.frameCount = 2000000000;
  layout.frames.push_back(iconChunk(makeImage(8, 8, 4, 1)));
  layout.frames.push_back(chunk("junk", Bytes(6, 0)));
  writeFile(folder + "/count.ani", buildAni(layout));
  ChildRun run = runAnitool({"info", folder + "/count.ani"});
  ASSERT_TRUE(run.exited);
  // An impossible count is no failure for info: it lists what it visits, says what it left out and
  // still exits with 0.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("frames 1025 to 2000000000 not shown: the tool visits at most 1024\n"),
            std::string::npos)
      << run.out.substr(0, 300);
  // Two heading lines, the frames, the loop of the one step whose frame the
  // list holds, the verdict and the line about the rest.
  EXPECT_EQ(lineCount(run.out), 2 + 1024 + 3);
}

// Counts and frame numbers from the file at the top of their 32-bit range:
// a frame count that cannot grow is refused in one line, and "seq " entries
// (unsigned) are shown 1-based as stored, in text and in JSON.
TEST(AnitoolCommand, FileCountsAtTheTopOfTheirRange) {
  std::string folder = scratchFolder("top");
  std::string picture = writePicture(folder, "f.png", patternPicture(8, 8, 3, true, 0));
  TestAni full = simpleAni(1, 8, 8, 4);
  // The file holds one real frame but states the largest signed 32-bit count. One more would
  // overflow, so the tool has to refuse before it changes anything.
  full.setFrameCount = true;
  full.frameCount = INT32_MAX;
  std::string path = folder + "/full.ani";
  writeFile(path, buildAni(full));
  const Bytes before = readFile(path);
  // Appending and inserting at position 1 must meet the same refusal, since both would raise the
  // count.
  for (const std::vector<std::string>& add : {std::vector<std::string>{"add", path, picture},
                                              std::vector<std::string>{"add", path, picture, "--at", "1"}}) {
    ChildRun run = runAnitool(add);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "anitool: " + path +
                           ": already counts 2147483647 frames, the most a cursor can count; no frame added\n");
    EXPECT_EQ(run.out, "");
  }
  // Read once after both attempts, so neither of them may have touched a byte.
  EXPECT_EQ(readFile(path), before);

  // Each stored value with the number shown for it, which is one higher. 0x7FFFFFFF becomes
  // 2147483648, too large for a signed 32-bit number, and 0xFFFFFFFF becomes 4294967296, too large
  // for an unsigned one: added in 32 bits it would wrap to 0.
  const std::vector<std::pair<uint32_t, std::string>> entries = {
      {0x7FFFFFFF, "2147483648"}, {0x80000000, "2147483649"}, {0xFFFFFFFF, "4294967296"}};
  for (const auto& e : entries) {
    TestAni ani = simpleAni(1, 8, 8, 4);
    ani.setStepCount = true;
    ani.stepCount = 2;
    ani.hasSeq = true;
    // Step 1 shows the file's only frame and step 2 names one far beyond it. The listing must
    // still print that number and exit with 0.
    ani.seq = {0, e.first};
    std::string seqPath = folder + "/seq.ani";
    writeFile(seqPath, buildAni(ani));
    ChildRun table = runAnitool({"info", seqPath});
    ASSERT_TRUE(table.exited) << e.second << ": " << table.err;
    EXPECT_EQ(table.status, 0) << e.second << ": " << table.err;
    EXPECT_NE(table.out.find("\norder: 1 (10 j), " + e.second + " (10 j)\n"), std::string::npos) << table.out;
    ChildRun json = runAnitool({"info", seqPath, "--json"});
    ASSERT_TRUE(json.exited) << e.second << ": " << json.err;
    EXPECT_EQ(json.status, 0) << e.second << ": " << json.err;
    // The match ends at the comma after the delay, so the fields that follow in the step's record
    // are left open.
    EXPECT_NE(json.out.find("{\"step\": 2, \"frame\": " + e.second + ", \"delayJiffies\": 10,"), std::string::npos)
        << json.out;
  }
}

// Half a million steps of the longest delay: the loop's time in tenths of
// a millisecond needs more than 64 bits, and is still shown exactly.
TEST(AnitoolCommand, LoopTimeOfTheLongestDelaysIsExact) {
  std::string folder = scratchFolder("loop");
  // The sum is 499999 x 4294967295 + 1 = 2147479352532706 jiffies. Turned into tenths of a
  // millisecond by multiplying by 10000 and then dividing by 60, the product is about 2.147e19,
  // beyond the 1.845e19 an unsigned 64-bit number can hold. A double has too few digits for the
  // result as well.
  const uint32_t steps = 500000;
  TestAni ani = simpleAni(1, 8, 8, 4);
  ani.setStepCount = true;
  ani.stepCount = static_cast<int32_t>(steps);
  ani.hasRate = true;
  ani.rate.assign(steps, 0xFFFFFFFF);
  // One short step makes the answer a fraction. 4294967295 is divisible by 3, so with the longest
  // delay everywhere the loop would be a whole number of milliseconds. The added 1 leaves two
  // thirds over, which must appear rounded as .7.
  ani.rate[0] = 1;
  ani.hasSeq = true;
  // Every step shows the file's one frame, so the length of the loop does not call for half a
  // million pictures.
  ani.seq.assign(steps, 0);
  std::string path = folder + "/long.ani";
  writeFile(path, buildAni(ani));
  ChildRun run = runAnitool({"info", path});
  ASSERT_TRUE(run.exited) << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\nloop: 2147479352532706 j (35791322542211766.7 ms)\n"), std::string::npos)
      << run.out.substr(run.out.size() > 300 ? run.out.size() - 300 : 0);
}

// PNG in, .ani, PNG out: at every depth the frames come back as they were
// drawn, transparent where alpha was below half.
TEST(AnitoolCommand, CreateAndExtractRoundTripAtEveryDepth) {
  for (int depth : {1, 4, 8, 24}) {
    std::string folder = scratchFolder("trip" + std::to_string(depth));
    std::vector<Picture> pictures;
    std::vector<std::string> args{"create", folder + "/t.ani"};
    // The widths are 30, 31 and 32, so rows end at different places within the 4-byte units of a
    // BMP row. At depth 24 they take 90, 93 and 96 bytes, and only the last needs no padding. The
    // differing sizes also show frames returned in the wrong order.
    for (uint32_t i = 0; i < 3; i++) {
      // Below depth 24 the third argument is 1, 15 or 255, one less than the 2, 16 or 256 colours
      // a palette of that depth can hold.
      pictures.push_back(depth == 24 ? gradientPicture(30 + i, 20, i)
                                     : patternPicture(30 + i, 20, (1 << depth) - 1, true, i));
      args.push_back(writePicture(folder, "in-" + std::to_string(i) + ".png", pictures.back()));
    }
    args.push_back("--depth");
    args.push_back(std::to_string(depth));
    ChildRun create = runAnitool(args);
    ASSERT_EQ(create.status, 0) << create.err;
    ChildRun extract = runAnitool({"extract", folder + "/t.ani", folder + "/out"});
    ASSERT_EQ(extract.status, 0) << extract.err;
    for (size_t i = 0; i < 3; i++) {
      Picture back;
      std::string detail;
      // Extracted files are numbered from 1 with two digits, so index 0 is read back from
      // frame-01.png.
      ASSERT_EQ(readPng(folder + "/out/frame-0" + std::to_string(i + 1) + ".png", &back, &detail),
                PngStatus::kOk);
      // The drawing goes through asSaved() first, because partial alpha does not come back from
      // the trip: a pixel returns either transparent or solid.
      EXPECT_TRUE(samePixels(asSaved(pictures[i]), back)) << "depth " << depth << " frame " << i + 1;
    }
    EXPECT_TRUE(std::filesystem::exists(folder + "/out/sheet.png"));
  }
}

// Checks both the commands the demo prints and the files it leaves. The folder must end up with
// the drawings, the extracted frames and the sheet.
TEST(AnitoolCommand, DemoBuildsEditsAndExtractsItsSample) {
  std::string folder = scratchFolder("demo");
  ChildRun run = runAnitool({"demo", folder});
  ASSERT_TRUE(run.exited);
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* step : {"$ anitool create", "$ anitool delete", "$ anitool add", "--at 5",
                           "$ anitool replace", "$ anitool info", "$ anitool extract"}) {
    EXPECT_NE(run.out.find(step), std::string::npos) << step;
  }
  EXPECT_NE(run.out.find(": 8 frames, 8 steps, declared size"), std::string::npos) << run.out;
  // Frame i is compared with drawing i, so the demo's deletion, its insertion at 5 and its
  // replacement must together leave the frames in the order of the drawings. For frame 7 only the
  // width is checked.
  for (int i = 1; i <= 8; i++) {
    Picture drawn;
    Picture extracted;
    std::string detail;
    ASSERT_EQ(readPng(folder + "/pictures/spin-" + std::to_string(i) + ".png", &drawn, &detail),
              PngStatus::kOk);
    ASSERT_EQ(readPng(folder + "/frames/frame-0" + std::to_string(i) + ".png", &extracted, &detail),
              PngStatus::kOk);
    // The 1-bit frame is black and white; the others
    // hold every colour of the drawing.
    if (i != 7) {
      EXPECT_TRUE(samePixels(asSaved(drawn), extracted)) << "frame " << i;
    }
    EXPECT_EQ(extracted.width, 32);
  }
  EXPECT_TRUE(std::filesystem::exists(folder + "/frames/sheet.png"));
}

// Every option against every command that does not take it: one line that
// names both, exit status 2, nothing on standard output, nothing written.
// The command lines are otherwise whole, so a command that ignored the
// option would run.
TEST(AnitoolCommand, EveryOptionACommandDoesNotTakeIsRefused) {
  std::string source = scratchFolder("refused");
  std::string picture = writePicture(source, "f.png", patternPicture(16, 16, 3, true, 0));
  ASSERT_EQ(runAnitool({"create", source + "/a.ani", picture, picture, "--depth", "4"}).status, 0);
  // The reference bytes: each case starts from a fresh copy of them and must end with the copy
  // unchanged.
  const Bytes cursor = readFile(source + "/a.ani");

  struct Taken {
    // Its words and a whole command line's arguments: {dir} is the case's
    // own folder, holding {ani} and {png}; {out} is a name in it.
    std::vector<std::string> command;
    std::vector<std::string> options;  // the options it takes
    const char* help;                  // the command the usage error points to
  };
  // A new option needs an entry here for every command that takes it, and one in the list of
  // options below. Missing here, it is expected to be refused and the test fails; missing there,
  // it is not tried at all.
  const std::vector<Taken> commands = {
      {{"info", "{ani}"}, {"--json"}, "info"},
      {{"extract", "{ani}", "{out}"}, {"--max-output-mb"}, "extract"},
      {{"create", "{out}.ani", "{png}"},
       {"--depth", "--force", "--delay", "--fps", "--delays", "--hotspot", "--sizes", "--xcursorgen"}, "create"},
      {{"add", "{ani}", "{png}"}, {"--depth", "--at", "--delay", "--fps", "--hotspot", "--in-place", "--sizes"}, "add"},
      {{"replace", "{ani}", "1", "{png}"}, {"--depth", "--delay", "--fps", "--hotspot", "--in-place", "--sizes"},
       "replace"},
      {{"delete", "{ani}", "1"}, {"--in-place"}, "delete"},
      {{"timing", "{ani}"}, {"--delay", "--fps", "--delays", "--frame", "--in-place"}, "timing"},
      {{"hotspot", "{ani}", "1,1"}, {"--frame", "--in-place"}, "hotspot"},
      {{"xcursor", "{ani}", "{out}"}, {"--max-output-mb", "--sizes"}, "xcursor"},
      {{"preview", "{ani}", "{out}.gif"}, {"--scale", "--background", "--max-output-mb"}, "preview"},
      {{"theme", "import", "{dir}", "{out}"}, {"--name", "--force", "--jobs", "--sizes", "--json"}, "theme import"},
      {{"theme", "export", "{dir}", "{out}"}, {"--size", "--sizes", "--name", "--force", "--max-output-mb", "--json"},
       "theme export"},
      {{"demo", "{out}"}, {}, "demo"},
  };
  // Each option with a value it would take.
  const std::vector<std::pair<std::string, std::string>> options = {
      {"--json", ""},         {"--force", ""},     {"--in-place", ""},       {"--depth", "8"},
      {"--at", "1"},          {"--delay", "80"},   {"--fps", "10"},          {"--delays", "80"},
      {"--frame", "1=80"},    {"--hotspot", "1,1"}, {"--scale", "2"},        {"--background", "white"},
      {"--max-output-mb", "9"}, {"--name", "n"},   {"--jobs", "2"},          {"--size", "32"},
      {"--sizes", "32"},      {"--xcursorgen", "c.cfg"},
  };
  // Tries every pair of command and option except those the command takes. The command demo takes
  // none, so it meets the whole list.
  for (const Taken& c : commands) {
    for (const auto& option : options) {
      if (std::find(c.options.begin(), c.options.end(), option.first) != c.options.end()) continue;
      std::string name = c.command[0] == "theme" ? "theme " + c.command[1] : c.command[0];
      SCOPED_TRACE(name + " " + option.first);
      // A folder of its own, so an option wrongly taken fails its own case
      // and no later one.
      const std::string folder = scratchFolder("refused " + name + " " + option.first);
      const std::string ani = folder + "/a.ani";
      const std::string out = folder + "/out";
      writeFile(ani, cursor);
      writeFile(folder + "/f.png", readFile(picture));
      std::vector<std::string> args;
      // The word is a copy, as the placeholder in it is overwritten while the table must stay
      // usable for the next option.
      for (std::string word : c.command) {
        // Only the first pair spells out its type; the element type of the list is deduced from it
        // and the other braces follow.
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"{ani}", ani}, {"{out}", out},
                                       {"{png}", folder + "/f.png"}, {"{dir}", folder}}) {
          // A placeholder counts only at the start of a word, and what follows it is kept:
          // "{out}.gif" becomes the out path with .gif behind it. A word such as "1" passes
          // through unchanged.
          if (word.compare(0, from.size(), from) == 0) word = to + word.substr(from.size());
        }
        args.push_back(word);
      }
      // The option comes after the complete command line. Its value, if it has one, follows as an
      // argument of its own, so the refusal must concern the option and not a missing value.
      args.push_back(option.first);
      if (!option.second.empty()) args.push_back(option.second);
      ChildRun run = runAnitool(args);
      ASSERT_TRUE(run.exited);
      EXPECT_EQ(run.status, 2);
      // The two wordings: "unknown option --depth for theme import" for the theme subcommands, and
      // "info takes no --depth" for the other commands.
      std::string line = name == "theme import" || name == "theme export"
                             ? "unknown option " + option.first + " for " + name
                             : name + " takes no " + option.first;
      std::string help = std::string(" (see 'anitool ") + c.help + " --help')";
      if (option.first == "--json") {
        // The usage errors of a command line with --json are JSON.
        EXPECT_EQ(run.out, "{\"error\": \"" + line + "\", \"usage\": true, \"help\": \"anitool " + c.help +
                               " --help\", \"exitStatus\": 2}\n");
        EXPECT_EQ(run.err, "");
      } else {
        EXPECT_EQ(run.err, "anitool: " + line + help + "\n");
        EXPECT_EQ(run.out, "");
      }
      // The commands in the table write to the bare name, to the name with .ani (create) or to the
      // name with .gif (preview), so all three are looked for whichever command ran.
      EXPECT_FALSE(std::filesystem::exists(out)) << "written by " << name;
      EXPECT_FALSE(std::filesystem::exists(out + ".ani")) << "written by " << name;
      EXPECT_FALSE(std::filesystem::exists(out + ".gif")) << "written by " << name;
      // Catches the editing commands, whose target is this cursor itself and not a new file.
      EXPECT_EQ(readFile(ani), cursor) << "changed by " << name;
    }
  }
}

// A static cursor is read where it lies, through the filter; what the
// reading commands print names the file as the user gave it.
TEST(AnitoolCommand, StaticCursorIsNamedAsGiven) {
  std::string folder = scratchFolder("named");
  std::string picture = writePicture(folder, "f.png", patternPicture(16, 16, 3, true, 0));
  std::string cur = folder + "/arrow.cur";
  ASSERT_EQ(runAnitool({"create", cur, picture, "--depth", "8"}).status, 0);

  ChildRun info = runAnitool({"info", cur});
  ASSERT_EQ(info.status, 0) << info.err;
  // Only the heading is compared, up to the first newline. Counts of one are worded in the
  // singular, "1 frame, 1 step".
  EXPECT_EQ(info.out.substr(0, info.out.find('\n')), cur + ": 1 frame, 1 step, declared size 0 x 0");
  ChildRun json = runAnitool({"info", cur, "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // Position 0 makes this a check of the start: the file must be the first key, holding the path
  // exactly as it was passed.
  EXPECT_EQ(json.out.rfind("{\"file\": \"" + cur + "\", ", 0), 0u) << json.out.substr(0, 200);
  ChildRun x = runAnitool({"xcursor", cur, folder + "/x"});
  ASSERT_EQ(x.status, 0) << x.err;
  // This command, preview and extract each report in one line, compared whole. All must name the
  // .cur path, so the name of any intermediate copy would fail the test.
  EXPECT_EQ(x.out, folder + "/x: X11 cursor of 1 step written from " + cur + "\n");
  ChildRun gif = runAnitool({"preview", cur, folder + "/p.gif"});
  ASSERT_EQ(gif.status, 0) << gif.err;
  EXPECT_EQ(gif.out, folder + "/p.gif: preview of 1 step written from " + cur + "\n");
  ChildRun extract = runAnitool({"extract", cur, folder + "/frames"});
  ASSERT_EQ(extract.status, 0) << extract.err;
  EXPECT_EQ(extract.out, cur + ": 1 of 1 frame extracted to " + folder + "/frames, with sheet.png\n");
}

}  // namespace
