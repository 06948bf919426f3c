// SPDX-License-Identifier: BSD-2-Clause
// The presets file: reading it line by line, rewriting it without losing a
// line, saving only what reads back, and under a lock that two processes can
// share and that dies with its holder.
#include "presets.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process.h"

namespace {

// The same preset as kOrgan below, in the exact form the writer gives it: each amplitude with four
// decimals, whole hertz without a point, a line feed at the end. Tests use the pair from both
// sides, parsing this text to get kOrgan or formatting kOrgan to get this text, so the two must be
// changed together.
const std::string kSquare = "organ square 220 1.0000 0.0000 0.3333 0.0000 0.2000\n";
// Amplitudes are held in ten-thousandths, so 3333 is 0.3333 and 10000 is full 1.0000. The waveform
// is an index, 2 for square. The member left out at the end holds hundredths of a hertz.
const Preset kOrgan{"organ", 2, 220, {10000, 0, 3333, 0, 2000}};

// Each table line is parsed on its own and must give exactly one entry with its text unchanged,
// whatever becomes of it: a preset, a refused line with a reason, or a comment or blank line with
// neither.
TEST(PresetReader, TakesPresetsAndKeepsEveryOtherLineWithItsReason) {
  const std::string long_name(33, 'n');
  // Well formed apart from its length: 10 + 4090 + 2 = 4102 bytes before the line feed, past the
  // 4095 allowed with one amplitude, so length is the only reason it can be refused for.
  const std::string long_line = "x sine 440" + std::string(4090, ' ') + " 1\n";
  // Neighbouring rows pin the limits from both sides: 999999.99 Hz is taken and 1000000 is not,
  // 9.9999 is taken and 10 is not. Hundredths depend on the digit's place, so 440.5 gives 50 while
  // 27.05 gives 5. The row with a zero byte passes its length, 18, because a plain C string would
  // end at that byte.
  struct Case {
    std::string line;
    std::optional<Preset> preset;
    std::string problem;  // empty: no problem (a preset or a comment)
  } cases[] = {
      {kSquare, kOrgan, ""},
      {"  bell\tsine  880 1 .5\n", std::nullopt, "amplitude '.5' is not a decimal number"},
      {"bell\tsine  880 1 0.5\n", Preset{"bell", 0, 880, {10000, 5000}}, ""},
      {"last off 0 9.9999", Preset{"last", 7, 0, {99999}}, ""},
      {"top sine 999999 0.0001\n", Preset{"top", 0, 999999, {1}}, ""},
      {"# a comment sine 440 1\n", std::nullopt, ""},
      {"#\x01\xff binary in a comment is the writer's business\n", std::nullopt, ""},
      {"\n", std::nullopt, ""},
      {" \t \n", std::nullopt, ""},
      {"dos sine 440 1\r\n", std::nullopt, "ends in CR LF"},
      {"\r\n", std::nullopt, "ends in CR LF"},
      {std::string("nul sine 440 1\0 2\n", 18), std::nullopt, "holds byte 0x00, not plain text"},
      {"caf\xc3\xa9 sine 440 1\n", std::nullopt, "holds byte 0xc3, not plain text"},
      {long_name + " sine 440 1\n", std::nullopt, "name longer than 32 bytes"},
      {long_line, std::nullopt, "longer than 4095 bytes"},
      {"#name sine 440 1\n", std::nullopt, ""},
      {"bell sinus 440 1\n", std::nullopt, "unknown waveform 'sinus'"},
      {"bell Sine 440 1\n", std::nullopt, "unknown waveform 'Sine'"},
      {"bell sine 440.5 1\n", Preset{"bell", 0, 440, {10000}, 50}, ""},
      {"bell sine 466.16 1\n", Preset{"bell", 0, 466, {10000}, 16}, ""},
      {"bell sine 27.05 1\n", Preset{"bell", 0, 27, {10000}, 5}, ""},
      {"top sine 999999.99 0.0001\n", Preset{"top", 0, 999999, {1}, 99}, ""},
      {"bell sine 466.166 1\n", std::nullopt, "frequency '466.166' has more than two decimal places"},
      {"bell sine 440. 1\n", std::nullopt, "frequency '440.' is not a decimal number of Hz"},
      {"bell sine .5 1\n", std::nullopt, "frequency '.5' is not a decimal number of Hz"},
      {"bell sine A4 1\n", std::nullopt, "frequency 'A4' is not a decimal number of Hz"},
      {"bell sine -440 1\n", std::nullopt, "frequency '-440' is not a decimal number of Hz"},
      {"bell sine 1000000 1\n", std::nullopt, "frequency '1000000' is out of range 0..999999.99"},
      {"bell sine 99999999999999999999 1\n", std::nullopt, "frequency '999999999999...' is out of range 0..999999.99"},
      {"bell sine 440 10\n", std::nullopt, "amplitude '10' is out of range 0..9.9999"},
      {"bell sine 440 1 0.33333\n", std::nullopt, "amplitude '0.33333' has more than four decimal places"},
      {"bell sine 440 -0.5\n", std::nullopt, "amplitude '-0.5' is not a decimal number"},
      {"bell sine 440 1.\n", std::nullopt, "amplitude '1.' is not a decimal number"},
      {"bell sine 440 1e3\n", std::nullopt, "amplitude '1e3' is not a decimal number"},
      {"bell sine 440\n", std::nullopt, "too few words for a preset"},
      {"bell\n", std::nullopt, "too few words for a preset"},
  };
  for (const Case& c : cases) {
    // Cut short so that the line of over 4000 bytes does not flood a failure message.
    SCOPED_TRACE(c.line.substr(0, 60));
    const PresetFile file = parse_presets(c.line);
    ASSERT_EQ(file.entries.size(), 1u);
    EXPECT_EQ(file.entries[0].text, c.line);
    EXPECT_EQ(file.entries[0].preset, c.preset);
    EXPECT_EQ(file.entries[0].problem, c.problem);
  }
}

TEST(PresetReader, SplitsAtLineFeedsOnlyAndKnowsEachNameOnce) {
  // Five lines: a good one, a blank one, one ending in CR LF, one that uses the name a again, and
  // a last one without a line feed. Only the first and the last count as presets.
  const std::string text = "a sine 1 1\n\nb pulse 2 2\r\na noise 3 3\nc off 4 4";
  const PresetFile file = parse_presets(text);
  ASSERT_EQ(file.entries.size(), 5u);
  std::string joined;
  for (const PresetLine& line : file.entries) joined += line.text;
  // Holds only if each entry keeps its own line ending and the last entry is not given one it
  // never had.
  EXPECT_EQ(joined, text);
  ASSERT_EQ(file.presets().size(), 2u);
  EXPECT_EQ(file.presets()[0]->name, "a");
  EXPECT_EQ(file.presets()[1]->name, "c");
  EXPECT_EQ(file.find("a")->freq, 1);
  EXPECT_EQ(file.find("b"), nullptr);
  EXPECT_EQ(file.problems(), (std::vector<std::string>{"line 3: ends in CR LF",
                                                       "line 4: name 'a' is taken by an earlier line"}));
}

TEST(PresetWriter, WritesWhatTheReaderReadsBack) {
  EXPECT_EQ(format_preset(kOrgan), kSquare);
  // Whole hertz is written as older versions write it, so they still read it.
  EXPECT_EQ(format_preset({"bell", 0, 440, {10000}}), "bell sine 440 1.0000\n");
  EXPECT_EQ(format_preset({"bell", 0, 466, {10000}, 16}), "bell sine 466.16 1.0000\n");
  // Hundredths take two digits once there are any, so 50 is written .50 and not .5.
  EXPECT_EQ(format_preset({"low", 0, 27, {10000}, 50}), "low sine 27.50 1.0000\n");
  // Values at the edges of what the reader takes: a frequency and an amplitude of zero, a name of
  // 32 bytes, the largest frequency and amplitude. Small numbers need their leading zeros: an
  // amplitude of 1 must be written 0.0001, and a fraction of 1 must become .01, since .1 would
  // read back as 10.
  const Preset cases[] = {kOrgan,
                          {"x", 6, 0, {0}},
                          {std::string(32, '~'), 7, 999999, {99999, 1, 10, 100, 1000}},
                          {"e", 0, 82, {10000}, 41},
                          {"sub", 0, 0, {10000}, 1},
                          {"top", 0, 999999, {10000}, 99}};
  for (const Preset& preset : cases) {
    const PresetFile file = parse_presets(format_preset(preset));
    ASSERT_EQ(file.presets().size(), 1u);
    EXPECT_EQ(*file.presets()[0], preset);
  }
}

TEST(PresetWriter, AnyNumberOfAmplitudesReadsBackWithinABoundThatGrowsWithThem) {
  // 700 amplitudes at 7 bytes each, blank included, take 4900 bytes, more than the bound for a
  // short preset.
  const Preset big{std::string(32, '~'), 4, 999999, std::vector<int>(700, 99999)};
  const std::string line = format_preset(big);
  // Without this the test could pass on a line that never needed the larger bound.
  ASSERT_GT(line.size(), PRESET_LINE_MAX);
  const PresetFile file = parse_presets(line);
  ASSERT_EQ(file.presets().size(), 1u) << file.entries[0].problem;
  EXPECT_EQ(*file.presets()[0], big);

  // Blanks may pad a line up to the bound for its number of amplitudes.
  struct Case {
    // Each amplitude count is tried at the longest length allowed and at one byte more. The bounds
    // count the line feed and these lengths do not, hence the - 1 in the rows that pass.
    size_t amplitudes, length;  // length without the line feed
    std::string problem;
  } cases[] = {
      {1, PRESET_LINE_MAX - 1, ""},
      {1, PRESET_LINE_MAX, "longer than 4095 bytes"},
      {700, preset_line_max(700) - 1, ""},
      {700, preset_line_max(700), "longer than " + std::to_string(preset_line_max(700) - 1) + " bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amplitudes);
    std::string text = "pad sine 1";
    for (size_t j = 0; j < c.amplitudes; ++j) text += " 9.9999";
    // Keeps the unsigned subtraction below from wrapping round to a huge number of blanks.
    ASSERT_LE(text.size(), c.length);
    // The blanks go in right after "pad", where a blank already stands, so the words stay the same
    // and only the length grows. With one amplitude the text is 17 bytes and gets 4078 blanks to
    // reach 4095.
    text.insert(3, c.length - text.size(), ' ');
    const PresetFile padded = parse_presets(text + "\n");
    EXPECT_EQ(padded.entries[0].problem, c.problem);
    EXPECT_EQ(padded.presets().size(), c.problem.empty() ? 1u : 0u);
  }
}

TEST(PresetWriter, SavesNoTextTheReaderWouldRefuse) {
  // Not empty at first, to show that a successful call replaces the text instead of adding to it.
  // A refused call must leave it empty, so a caller has nothing to write by mistake.
  std::string text = "old";
  const PresetFile empty;
  EXPECT_EQ(text_to_save(empty, kOrgan, text), "");
  EXPECT_EQ(text, kSquare);
  // These presets can be built in memory but not read back from their line. "#organ" would turn
  // into a comment, which is no problem to the reader, so its message ends without a reason. In "a
  // b" the blank splits the name and b lands where the waveform belongs.
  struct Case {
    Preset preset;
    std::string problem;
  } cases[] = {
      {{"organ", 2, 1000000, {1}}, "its line would not read back: frequency '1000000' is out of range 0..999999.99"},
      {{"organ", 2, 220, {}}, "its line would not read back: too few words for a preset"},
      {{"#organ", 2, 220, {1}}, "its line would not read back"},
      {{"a b", 2, 220, {1}}, "its line would not read back: unknown waveform 'b'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset.name);
    EXPECT_EQ(text_to_save(empty, c.preset, text), c.problem);
    EXPECT_EQ(text, "");
  }

  // A file just under its bound that one more line would take past it; the
  // same file takes a preset that replaces a line of the same length.
  std::string full = kSquare;
  // The text ends up 9 bytes under the bound. The bell line takes 19 bytes and would pass it by
  // 10.
  full += std::string(PRESET_FILE_MAX - full.size() - 10, '#') + "\n";
  const PresetFile near = parse_presets(full);
  EXPECT_EQ(text_to_save(near, {"bell", 0, 1, {1}}, text), "the presets file would be larger than 1048576 bytes");
  EXPECT_EQ(text, "");
  Preset quieter = kOrgan;
  // 1.0000 becomes 0.5000, the same width, so the file keeps its size and still fits.
  quieter.levels[0] = 5000;
  EXPECT_EQ(text_to_save(near, quieter, text), "");
  EXPECT_EQ(text.size(), full.size());
}

TEST(PresetWriter, ReplacesTheNamedLineOnlyAndKeepsTheRestByteForByte) {
  // Its first word is organ, but it does not parse as a preset, so it must stay as it is while the
  // valid organ line after it is replaced.
  const std::string broken = "organ  sqare 220 1\r\n";
  // The last line has no line feed. Replacing an earlier line must not add one, but appending
  // must, or the new preset would run on from the bell line.
  const std::string before = "# mine\n" + broken + "organ sine 1 1\n\x01\x02junk\nbell sine 880 1";
  const Preset organ{"organ", 2, 220, {10000}};
  EXPECT_EQ(with_preset(parse_presets(before), organ),
            "# mine\n" + broken + "organ square 220 1.0000\n\x01\x02junk\nbell sine 880 1");
  // A new name goes at the end, after a line feed for a last line without one.
  EXPECT_EQ(with_preset(parse_presets(before), {"new", 0, 1, {1}}), before + "\nnew sine 1 0.0001\n");
  EXPECT_EQ(with_preset(parse_presets(""), organ), "organ square 220 1.0000\n");
}

TEST(PresetNames, AreShortPlainTextWithoutBlanks) {
  EXPECT_EQ(name_problem("bell-2_x.y"), "");
  EXPECT_EQ(name_problem(std::string(32, 'a')), "");
  EXPECT_EQ(name_problem(std::string(33, 'a')), "name longer than 32 bytes");
  EXPECT_EQ(name_problem(""), "a name is needed");
  EXPECT_EQ(name_problem("a b"), "a name is plain text without blanks");
  // 0x7f is a control character, not printable text, although it is within ASCII.
  EXPECT_EQ(name_problem("a\x7f"), "a name is plain text without blanks");
  EXPECT_EQ(name_problem("#a"), "a name cannot begin with #");
}

// Gives each test its own folder and the names a save uses beside the presets file: ".lock" for
// the lock and ".new" for the text being written. Tests play the other process with take_lock and
// release_lock, then check that a save cleared up both names.
class PresetFiles : public ::testing::Test {
 protected:
  std::string path() const { return dir_.file("presets"); }
  std::string lock() const { return path() + ".lock"; }
  std::string temporary() const { return path() + ".new"; }
  // Takes the lock as another process's save does; -1 when it is held.
  int take_lock() const {
    // flock belongs to the open file description, not to the process. This separate open therefore
    // conflicts with a lock taken by save_preset even within one process, and the returned
    // descriptor is the lock itself.
    const int fd = open(lock().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // LOCK_NB makes a held lock fail at once instead of blocking the test.
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
  }
  // Gives it back as a save does.
  void release_lock(int fd) const {
    // The name goes while the lock is still held. After closing first, another process could lock
    // this file and then lose its name to our unlink, and a third could create and lock a new one
    // beside it.
    unlink(lock().c_str());
    close(fd);
  }
  void expect_no_leftovers() const {
    EXPECT_FALSE(std::filesystem::exists(lock()));
    EXPECT_FALSE(std::filesystem::exists(temporary()));
  }
  TempDir dir_;
};

TEST_F(PresetFiles, ReadingRefusesWhatIsNotABoundedRegularFile) {
  // Filled beforehand, so that the missing file is seen to empty it rather than leave old entries
  // behind.
  PresetFile file = parse_presets(kSquare);
  EXPECT_EQ(read_preset_file(path(), file), "");  // missing: empty
  EXPECT_TRUE(file.entries.empty());

  // The bound itself is still allowed; one byte more is refused and leaves no entries. The bytes
  // form one long comment, which has no line length limit.
  write_file(path(), std::string(PRESET_FILE_MAX, '#'));
  EXPECT_EQ(read_preset_file(path(), file), "");
  EXPECT_EQ(file.entries.size(), 1u);
  write_file(path(), std::string(PRESET_FILE_MAX + 1, '#'));
  EXPECT_EQ(read_preset_file(path(), file), "larger than 1048576 bytes");
  EXPECT_TRUE(file.entries.empty());

  EXPECT_EQ(read_preset_file(dir_.path(), file), "not a regular file");
  // A device without an end: it has to be refused for its type, as reading to the end would never
  // finish.
  EXPECT_EQ(read_preset_file("/dev/zero", file), "not a regular file");
  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_preset_file(fifo, file), "not a regular file");  // and does not wait for a writer
}

TEST_F(PresetFiles, SavingAddsOrReplacesAndLeavesNoLock) {
  EXPECT_EQ(save_preset(path(), kOrgan), "");
  EXPECT_EQ(read_file(path()), kSquare);
  write_file(path(), "# hand\nbad line\n" + kSquare);
  // Narrow permissions, which two saves in a row must carry over to the rewritten file.
  ASSERT_EQ(chmod(path().c_str(), 0600), 0);
  EXPECT_EQ(save_preset(path(), {"organ", 0, 1, {1}}), "");
  EXPECT_EQ(save_preset(path(), {"flute", 3, 2, {2}}), "");
  // organ is replaced where it stood, flute goes to the end, and the line that does not parse
  // stays.
  EXPECT_EQ(read_file(path()), "# hand\nbad line\norgan sine 1 0.0001\nflute triangle 2 0.0002\n");
  struct stat st;
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the old file's permissions";
  expect_no_leftovers();

  // Many amplitudes and a file near its bound.
  const Preset big{"big", 1, 440, std::vector<int>(700, 12345)};
  EXPECT_EQ(save_preset(path(), big), "");
  PresetFile file;
  ASSERT_EQ(read_preset_file(path(), file), "");
  ASSERT_NE(file.find("big"), nullptr) << file.problems().front();
  EXPECT_EQ(*file.find("big"), big);
  // Brings the file to 29 bytes under the bound. The organ line there now has 20 bytes and
  // kOrgan's has 52, so replacing it adds 32 and passes the bound by 3. The refusal must leave the
  // file as it was.
  const std::string near = read_file(path()) + "#" + std::string(PRESET_FILE_MAX - read_file(path()).size() - 30, '#');
  write_file(path(), near);
  EXPECT_EQ(save_preset(path(), kOrgan), "the presets file would be larger than 1048576 bytes");
  EXPECT_EQ(read_file(path()), near);
  expect_no_leftovers();
}

TEST_F(PresetFiles, SavingThroughALinkWritesWhereItLeadsEvenBeforeThatExists) {
  std::filesystem::create_directories(dir_.file("store/deep"));
  struct Case {
    std::string link;  // what the presets file links to, relative to its folder
    std::string file;  // the file that then holds the preset
    // Empty means the target does not exist yet, so the link dangles when the save starts.
    std::string before;
  } cases[] = {
      {dir_.file("real"), dir_.file("real"), "# real\n"},
      {"store/presets", dir_.file("store/presets"), ""},
      {"store/deep/../presets", dir_.file("store/presets"), ""},
      {"chain", dir_.file("store/presets"), ""},  // chain -> store/deep/../presets
  };
  ASSERT_EQ(symlink("store/deep/../presets", dir_.file("chain").c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    // Several rows end at the same target, so what the row before saved must go first.
    std::filesystem::remove(c.file);
    if (!c.before.empty()) write_file(c.file, c.before);
    std::filesystem::remove(path());
    ASSERT_EQ(symlink(c.link.c_str(), path().c_str()), 0);
    EXPECT_EQ(save_preset(path(), kOrgan), "");
    // The save must replace the file at the end of the chain and not the link. The lock and the
    // new file are looked for beside that file too.
    EXPECT_TRUE(std::filesystem::is_symlink(path()));
    EXPECT_EQ(read_file(c.file), c.before + kSquare);
    EXPECT_FALSE(std::filesystem::exists(c.file + ".lock"));
    EXPECT_FALSE(std::filesystem::exists(c.file + ".new"));
  }
  // A loop leads nowhere: nothing is written.
  std::filesystem::remove(path());
  // presets leads to loop and loop back to presets, so following them never ends and the system
  // reports the error expected below.
  ASSERT_EQ(symlink("loop", path().c_str()), 0);
  ASSERT_EQ(symlink("presets", dir_.file("loop").c_str()), 0);
  EXPECT_EQ(save_preset(path(), kOrgan), "cannot read " + path() + ": Too many levels of symbolic links");
  EXPECT_TRUE(std::filesystem::is_symlink(path()));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.file("loop")));
}

TEST_F(PresetFiles, AHeldLockIsWaitedForAndTheOtherSaveKept) {
  write_file(path(), "# old\n");
  int other = take_lock();
  ASSERT_GE(other, 0);
  int waits = 0;
  // The other process finishes its save while we wait.
  const auto other_finishes = [&] {
    // Called once per wait: the first call does nothing, so the save has to try again, and the
    // second writes the other's preset before giving the lock back. The bell line survives only if
    // the save reads the file after it has the lock.
    if (++waits == 2) {
      write_file(path(), "# old\nbell sine 880 1.0000\n");
      release_lock(other);
    }
  };
  EXPECT_EQ(save_preset(path(), kOrgan, other_finishes), "");
  EXPECT_EQ(waits, 2);
  EXPECT_EQ(read_file(path()), "# old\nbell sine 880 1.0000\n" + kSquare);
  expect_no_leftovers();
}

TEST_F(PresetFiles, ALockThatStaysMakesTheSaveGiveUpAndIsNotOurs) {
  write_file(path(), kSquare);
  const int other = take_lock();
  ASSERT_GE(other, 0);
  int waits = 0;
  EXPECT_EQ(save_preset(path(), {"bell", 0, 1, {1}}, [&] {
              usleep(50000);
              ++waits;
            }),
            "another save holds " + lock());
  EXPECT_GT(waits, 1);
  EXPECT_EQ(read_file(path()), kSquare);
  EXPECT_TRUE(std::filesystem::exists(lock()));
  // A fresh open of the same name still meets the other's lock, so the save neither removed the
  // lock file nor put a new one in its place.
  EXPECT_LT(take_lock(), 0) << "still the other's";
  release_lock(other);
}

TEST_F(PresetFiles, ASaveKilledMidwayLeavesNothingInTheWay) {
  write_file(path(), kSquare);
  // Another process has the lock and has written part of its new file when
  // it is killed; a link where the new file goes must not be followed either.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (take_lock() < 0) _exit(1);
    write_file(temporary(), "half a fi");
    (void)!write(ready[1], "x", 1);
    // Staying alive keeps the descriptor open, and with it the lock, until the parent kills the
    // child.
    pause();
    _exit(0);
  }
  char x;
  ASSERT_EQ(read(ready[0], &x, 1), 1);
  close(ready[0]);
  close(ready[1]);
  int waits = 0;
  EXPECT_EQ(save_preset(path(), {"bell", 0, 1, {1}}, [&] {
              // Further calls still count, so the check of waits below would show them, but they
              // must not signal a process that is already reaped.
              if (++waits > 1) return;
              kill(child, SIGKILL);
              int status = 0;
              // Once the child is reaped its descriptors are closed and the kernel has dropped its
              // lock, so the next try can succeed.
              waitpid(child, &status, 0);
              EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            }),
            "");
  EXPECT_EQ(waits, 1) << "waited while the other lived, and no more";
  EXPECT_EQ(read_file(path()), kSquare + "bell sine 1 0.0001\n");
  expect_no_leftovers();

  // What a killed save leaves: its lock file, and its new file or a link.
  write_file(lock(), "");
  write_file(dir_.file("victim"), "mine");
  // Writing through this link would overwrite victim with the presets.
  ASSERT_EQ(symlink(dir_.file("victim").c_str(), temporary().c_str()), 0);
  EXPECT_EQ(save_preset(path(), kOrgan), "");
  // kOrgan equals the organ line already there, so the text does not change.
  EXPECT_EQ(read_file(path()), kSquare + "bell sine 1 0.0001\n");
  EXPECT_EQ(read_file(dir_.file("victim")), "mine");
  expect_no_leftovers();
}

TEST_F(PresetFiles, AFailedSaveLeavesTheOldFileAndNoLock) {
  write_file(path(), kSquare + "keep me\n");
  // No folder to create the lock in.
  EXPECT_EQ(save_preset(dir_.file("none/presets"), kOrgan),
            "cannot create " + dir_.file("none/presets.lock") + ": No such file or directory");
  // A file too large to read back is not replaced: that would drop lines.
  write_file(dir_.file("big"), std::string(PRESET_FILE_MAX + 1, '#'));
  EXPECT_EQ(save_preset(dir_.file("big"), kOrgan),
            "cannot read " + dir_.file("big") + ": larger than 1048576 bytes");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("big.lock")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("big.new")));
  EXPECT_EQ(std::filesystem::file_size(dir_.file("big")), PRESET_FILE_MAX + 1);

  // Writing fails part way (a file size limit, as a full disk would).
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal ends the process. Ignored, it lets the write fail with an error that
    // the save can report.
    signal(SIGXFSZ, SIG_IGN);
    // 10 bytes leave room for an empty lock file but not for the new text.
    const rlimit small{10, 10};
    setrlimit(RLIMIT_FSIZE, &small);
    const std::string why = save_preset(path(), {"bell", 0, 1, {1}});
    // Checks made in the child would not reach the parent's results, so the exit status carries
    // the answer. _exit also skips the clean-up that belongs to the parent.
    _exit(why == "cannot write " + temporary() + ": File too large" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "save's message";
  EXPECT_EQ(read_file(path()), kSquare + "keep me\n");
  expect_no_leftovers();
}

TEST_F(PresetFiles, ProcessesSavingAtOnceKeepEveryPreset) {
  write_file(path(), "# shared\n");
  constexpr int kSavers = 4;
  std::vector<pid_t> children;
  for (int i = 0; i < kSavers; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool saved = true;
      // Each saver writes its own name five times with a rising frequency. A save that worked from
      // an old copy of the file would drop or set back another saver's line.
      for (int round = 0; round < 5; ++round)
        saved = saved && save_preset(path(), {"p" + std::to_string(i), 0, 100 * i + round, {10000}}).empty();
      _exit(saved ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  PresetFile file;
  ASSERT_EQ(read_preset_file(path(), file), "");
  EXPECT_EQ(file.entries.front().text, "# shared\n");
  // Four presets and not twenty, as later rounds replace the saver's own line.
  ASSERT_EQ(file.presets().size(), static_cast<size_t>(kSavers));
  for (int i = 0; i < kSavers; ++i) {
    const Preset* p = file.find("p" + std::to_string(i));
    ASSERT_NE(p, nullptr) << i;
    // The last round is 4, so p2, for example, must end at 204 Hz.
    EXPECT_EQ(p->freq, 100 * i + 4);
  }
  expect_no_leftovers();
}

TEST(PresetPaths, TildeMeansTheHomeFolder) {
  const char* home = std::getenv("HOME");
  const std::string h = home ? home : "";
  EXPECT_EQ(expand_home("~/.sonikit.presets"), h + "/.sonikit.presets");
  EXPECT_EQ(expand_home("~"), h);
  // Only a tilde standing alone or before a slash is replaced; ~x, another user's home to a shell,
  // stays as written.
  EXPECT_EQ(expand_home("~x/y"), "~x/y");
  EXPECT_EQ(expand_home("/a/~/b"), "/a/~/b");
  EXPECT_EQ(expand_home("rel"), "rel");
}

}  // namespace
