// SPDX-License-Identifier: BSD-2-Clause
#include "conf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "capture.h"
#include "fifo.h"
#include "process.h"

namespace {

// Three configuration files in a fresh directory, with HOME pointing at its
// "home" folder; the module is closed and HOME restored afterwards.
class ConfFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    home_ = dir_.file("home");
    mkdir(home_.c_str(), 0700);
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    init_conf_files(nullptr, nullptr, nullptr, 0);
    if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
    else unsetenv("HOME");
  }
  std::string local() const { return dir_.file("local.conf"); }
  std::string home_file() const { return home_ + "/.sonikit.conf"; }
  std::string global() const { return dir_.file("global.conf"); }
  void open_all(int verbosity) {
    init_conf_files(local().c_str(), ".sonikit.conf", global().c_str(), verbosity);
  }
  // Value of one look-up as a string, with "<default>" for the default.
  std::string value_of(const char* prog, const char* key) {
    const char* value = get_conf_value(prog, key, kDefault);
    return value == kDefault ? "<default>" : std::string(value);
  }

  static constexpr const char* kDefault = "dflt";
  TempDir dir_;
  std::string home_;
  std::optional<std::string> saved_home_;
};

TEST_F(ConfFiles, WithoutFilesEveryLookUpGivesItsDefaultAndTracesIt) {
  std::string value;
  const std::string err = capture_stderr([&] {
    open_all(2);
    value = get_conf_value("toneloom", "samplerate", "22050");
  });
  EXPECT_EQ(value, "22050");
  EXPECT_EQ(err, "DEFAULT : toneloom:samplerate = 22050\n");
  const char* def = "x";
  EXPECT_EQ(get_conf_value("toneloom", "", def), def);
  EXPECT_EQ(get_conf_value("toneloom", nullptr, def), def);
}

// A key added to the original set is traced when a file sets it, and its
// default is not, so a run that sets none traces as it always did.
TEST_F(ConfFiles, AnAddedKeyIsTracedOnlyWhenAFileSetsIt) {
  write_file(local(), "toneloom:level -6.0\n");
  std::string level, a4;
  const std::string err = capture_stderr([&] {
    open_all(2);
    level = get_added_conf_value("toneloom", "level", "0.0");
    a4 = get_added_conf_value("toneloom", "a4", "440.00");
  });
  EXPECT_EQ(level, "-6.0");
  EXPECT_EQ(a4, "440.00");
  EXPECT_EQ(err, "Local config file " + local() + " opened.\n" + local() + " : toneloom:level = -6.0\n");
}

struct LineCase {
  const char* note;
  std::string content;
  std::string value;  // "<default>" when the default comes back
};

TEST_F(ConfFiles, LineFormat) {
  const std::string long_value(300, '7');
  const LineCase cases[] = {
      {"key and value", "samplerate 8000\n", "8000"},
      {"several blanks skipped", "samplerate    8000\n", "8000"},
      {"value kept whole", "samplerate 44100 Hz # remark\t  \r\n", "44100 Hz # remark\t  \r"},
      {"blanks only: empty value", "samplerate   \n", ""},
      {"first line wins", "samplerate 1\nsamplerate 2\n", "1"},
      {"no line feed at the end", "samplerate 5", "5"},
      {"longer key", "samplerates 4\n", "<default>"},
      {"tab after the key", "samplerate\t8000\n", "<default>"},
      {"blank before the key", " samplerate 8000\n", "<default>"},
      {"key alone", "samplerate\nsamplerate", "<default>"},
      {"case counts; other first characters make remarks", "Samplerate 1\n#samplerate 2\nsamplerate 3\n", "3"},
      {"binary bytes", std::string("\x01\xff\x00samplerate 1\n", 16) + "samplerate 4\n", "4"},
      {"value ends at a NUL", std::string("samplerate 12\x00 34\n", 18), "12"},
      {"a long line is read in pieces", std::string(255, 'x') + "samplerate 6\n", "6"},
      {"a long value is cut to its piece", "samplerate " + long_value + "\n", long_value.substr(0, 255 - 11)},
  };
  for (const auto& c : cases) {
    write_file(local(), c.content);
    init_conf_files(local().c_str(), nullptr, nullptr, 0);
    EXPECT_EQ(value_of(nullptr, "samplerate"), c.value) << c.note;
  }
}

TEST_F(ConfFiles, PrefixedKeysInAllFilesComeBeforeBareOnes) {
  write_file(local(), "samplerate 2\nbuffspersec 10\ntoneloom:channels 5\nfragments 7\n");
  write_file(home_file(), "toneloom:samplerate 3\ntoneloom:channels 6\nfragments 8\n");
  write_file(global(), "toneloom:samplerate 1\ntoneloom:buffspersec 20\nfragments 9\nvi_keys 1\n");
  open_all(0);
  EXPECT_EQ(value_of("toneloom", "samplerate"), "3");   // home prefixed over global prefixed
  EXPECT_EQ(value_of("toneloom", "channels"), "5");     // local prefixed over home prefixed
  EXPECT_EQ(value_of("toneloom", "buffspersec"), "20"); // global prefixed over local bare
  EXPECT_EQ(value_of("toneloom", "fragments"), "7");    // bare: local first
  EXPECT_EQ(value_of("toneloom", "vi_keys"), "1");
  EXPECT_EQ(value_of("tl", "samplerate"), "2");         // another name: the prefix no longer applies
  EXPECT_EQ(value_of(nullptr, "channels"), "<default>");
}

TEST_F(ConfFiles, TracesNameTheFileAndTheKeyFound) {
  write_file(local(), "samplerate 2\n");
  write_file(home_file(), "toneloom:samplerate 3\n");
  open_all(0);
  const std::string err = capture_stderr([&] {
    open_all(2);
    get_conf_value("toneloom", "samplerate", "22050");
    get_conf_value("tl", "samplerate", "22050");
    get_conf_value("tl", "channels", "13");
    get_conf_value(nullptr, "channels", "13");
  });
  EXPECT_EQ(err, "Config file " + local() + " closed.\n" +       //
                     "Config file " + home_file() + " closed.\n" +  //
                     "Local config file " + local() + " opened.\n" +  //
                     "Home config file " + home_file() + " opened.\n" +  //
                     home_file() + " : toneloom:samplerate = 3\n" +  //
                     local() + " : samplerate = 2\n" +            //
                     "DEFAULT : tl:channels = 13\n" +             //
                     "DEFAULT : channels = 13\n");
}

TEST_F(ConfFiles, OpeningAndClosingAreReportedFromVerbosityOne) {
  write_file(local(), "");
  write_file(global(), "");
  const std::string err = capture_stderr([&] {
    open_all(1);
    get_conf_value("toneloom", "samplerate", "22050");  // no trace below 2
    open_all(0);  // closes and opens silently
    open_all(1);  // closes with the new verbosity
    close_conf_files();
  });
  EXPECT_EQ(err, "Local config file " + local() + " opened.\n" +  //
                     "Global config file " + global() + " opened.\n" +  //
                     "Config file " + local() + " closed.\n" +  //
                     "Config file " + global() + " closed.\n" +  //
                     "Local config file " + local() + " opened.\n" +  //
                     "Global config file " + global() + " opened.\n" +  //
                     "Config file " + local() + " closed.\n" +  //
                     "Config file " + global() + " closed.\n");
  EXPECT_EQ(value_of("toneloom", "samplerate"), "<default>");  // closed: nothing found
}

TEST_F(ConfFiles, ADirectoryIsNoConfigurationFile) {
  std::string value;
  const std::string err = capture_stderr([&] {
    init_conf_files(dir_.path().c_str(), nullptr, nullptr, 1);
    value = value_of(nullptr, "samplerate");
  });
  EXPECT_EQ(err, "");
  EXPECT_EQ(value, "<default>");
}

TEST_F(ConfFiles, WithoutHomeTheHomeFileIsInTheRootDirectory) {
  // HOME unset makes the path "/" + homename; a relative name that leads
  // back into the test directory shows it.
  write_file(dir_.file("rooted.conf"), "samplerate 1234\n");
  const std::string relative = dir_.file("rooted.conf").substr(1);
  unsetenv("HOME");
  const std::string err = capture_stderr([&] { init_conf_files(nullptr, relative.c_str(), nullptr, 1); });
  EXPECT_EQ(err, "Home config file /" + relative + " opened.\n");
  EXPECT_EQ(value_of(nullptr, "samplerate"), "1234");
}

TEST_F(ConfFiles, LongNamesAreCut) {
  // A home directory of exactly 130 characters: a longer HOME is cut back to
  // it, and the home path of 132 keeps one character of the file name "conf".
  const std::string base = dir_.file("");
  const std::string home130 = base + std::string(130 - base.size(), 'h');
  ASSERT_EQ(home130.size(), 130u);
  mkdir(home130.c_str(), 0700);
  write_file(home130 + "/c", "samplerate 1\n");
  setenv("HOME", (home130 + "-more-than-fits").c_str(), 1);

  // A local name over 130 characters is opened whole and recorded cut. The
  // look-up text is the prefix cut to 130, the colon and as much of the key
  // as fits in 132 characters: here "s".
  const std::string long_local = home130 + "/local-name-beyond-the-cut";
  const std::string lookup = std::string(130, 'p') + ":s";
  write_file(long_local, lookup + " 2\n");
  const std::string prog(140, 'p');

  std::string prefixed, bare;
  const std::string err = capture_stderr([&] {
    init_conf_files(long_local.c_str(), "conf", nullptr, 2);
    prefixed = get_conf_value(prog.c_str(), "samplerate", "0");
    bare = get_conf_value(nullptr, "samplerate", "0");
  });
  EXPECT_EQ(prefixed, "2");
  EXPECT_EQ(bare, "1");
  EXPECT_EQ(err, "Local config file " + home130 + " opened.\n" +  //
                     "Home config file " + home130 + " opened.\n" +  //
                     home130 + " : " + lookup + " = 2\n" +  //
                     home130 + " : samplerate = 1\n");
}

TEST_F(ConfFiles, AFileUpToTheLimitIsReadAndALargerOneRefused) {
  // The key sits at the very end of a file of exactly the limit.
  const std::string line = "samplerate 8000";
  const std::string full = std::string(CONF_FILE_LIMIT - line.size() - 1, '\n') + line;
  write_file(local(), full + "\n");
  ASSERT_EQ(init_conf_files(local().c_str(), nullptr, nullptr, 0), 0);
  EXPECT_EQ(value_of(nullptr, "samplerate"), "8000");
  EXPECT_STREQ(conf_file_refused(), "");

  // One byte more, in any of the three files: refused by name, and the files
  // opened before it are closed again.
  const std::string files[] = {local(), home_file(), global()};
  for (const std::string& large : files) {
    for (const std::string& file : files) write_file(file, file == large ? full + "\n\n" : "fragments 5\n");
    int result = 0, err = 0;
    const std::string messages = capture_stderr([&] {
      errno = 0;
      result = init_conf_files(local().c_str(), ".sonikit.conf", global().c_str(), 1);
      err = errno;
    });
    EXPECT_EQ(result, -1) << large;
    EXPECT_EQ(err, EFBIG) << large;
    EXPECT_EQ(conf_file_refused(), large);
    EXPECT_EQ(value_of(nullptr, "fragments"), "<default>") << large;
    EXPECT_EQ(messages.find(large + " opened"), std::string::npos) << messages;
  }
}

TEST_F(ConfFiles, InputThatNeverEndsIsRefusedAtTheLimit) {
  errno = 0;
  EXPECT_EQ(init_conf_files("/dev/zero", nullptr, nullptr, 0), -1);
  EXPECT_EQ(errno, EFBIG);
  EXPECT_STREQ(conf_file_refused(), "/dev/zero");

  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EndlessWriter writer(fifo, "samplerate 8000\n");
  errno = 0;
  EXPECT_EQ(init_conf_files(nullptr, nullptr, fifo.c_str(), 0), -1);
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(conf_file_refused(), fifo);
}

TEST_F(ConfFiles, APipeIsReadOnceAndLookedUpAsOftenAsNeeded) {
  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    const char text[] = "samplerate 8000\nfragments 4\n";
    if (fd < 0) return;
    EXPECT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
    close(fd);
  });
  EXPECT_EQ(init_conf_files(fifo.c_str(), nullptr, nullptr, 0), 0);
  writer.join();
  // Each look-up starts again at the beginning, which a pipe itself cannot.
  EXPECT_EQ(value_of(nullptr, "fragments"), "4");
  EXPECT_EQ(value_of(nullptr, "samplerate"), "8000");
  EXPECT_EQ(value_of(nullptr, "fragments"), "4");
}

TEST(Xlat, ReadsOnFromTheCurrentPosition) {
  char text[] = "a 1\nb 2\na 3\n";
  FILE* fp = fmemopen(text, sizeof text - 1, "r");
  ASSERT_NE(fp, nullptr);
  EXPECT_STREQ(Xlat("a", fp), "1");
  EXPECT_STREQ(Xlat("a", fp), "3");
  EXPECT_EQ(Xlat("a", fp), nullptr);
  std::fclose(fp);
}

}  // namespace
