// SPDX-License-Identifier: BSD-2-Clause
// Configuration from variables, the launcher's command line and fault specs.
#include "options.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "faults.h"
#include "requests.h"

namespace ossemu {
namespace {

// Tests how text becomes settings: variables fill a Config, the launcher's arguments become such
// variables, and fault, grant and short-write specs become structs. Plans built from those structs
// then decide call by call what to answer, and since they count calls, the order of the check()
// calls in a test is part of what it asserts. This helper hands load_config a lookup in a map, so
// the tests neither read nor change the process's environment. It returns the error text, which is
// empty on success. The last test checks the names and codes of the requests that the specs refer
// to.
std::string load(const std::map<std::string, std::string>& env, Config& config) {
  return load_config(
      [&](const char* name) -> const char* {
        const auto it = env.find(name);
        // A variable that isn't set gives null, while one set to "" gives an empty string; the two
        // differ, as an empty rate list is refused. The pointer stays valid because the map
        // outlives the call.
        return it == env.end() ? nullptr : it->second.c_str();
      },
      config);
}

TEST(Config, ProfileGivesTheBaseAndEveryOtherVariableOverridesIt) {
  Config config;
  ASSERT_EQ(load({{"OSSEMU_PROFILE", "padsp"},
                  {"OSSEMU_RATES", "8000,22050-48000"},
                  {"OSSEMU_CAPS", "0x1100"},
                  {"OSSEMU_LEVELS", "4=10/20,12=7"},
                  {"OSSEMU_FRAG_FIXED", "4x2048"},
                  {"OSSEMU_CLOCK", "stalled"},
                  {"OSSEMU_FAIL", "write=EIO@2,SNDCTL_DSP_SPEED=EINVAL"},
                  {"OSSEMU_GRANT", "SNDCTL_DSP_SPEED=0@2"},
                  {"OSSEMU_QUIRKS", "negative-ospace"}},
                 config),
            "");
  EXPECT_EQ(config.profile, "padsp");
  // Formats, the missing GETIPTR and the mixer id have no variable here, so they show that the
  // profile's values survive the overrides around them.
  EXPECT_EQ(config.dsp.formats, 0x3bu);  // from the profile
  EXPECT_FALSE(config.dsp.answers_iptr);
  EXPECT_EQ(config.mixer.id, "PULSEAUDIO");
  ASSERT_EQ(config.dsp.rates.size(), 2u);
  EXPECT_EQ(config.dsp.rates[1].low, 22050);
  EXPECT_EQ(config.dsp.rates[1].high, 48000);
  EXPECT_EQ(config.dsp.caps, 0x1100u);
  // In "4=10/20" the left level goes to the low byte and the right to the next: 10 + 20 * 256. A
  // single number, as in "12=7", sets both sides, and channel 0, which isn't listed, keeps the
  // profile's level.
  EXPECT_EQ(config.mixer.levels[4], 10 | 20 << 8);
  EXPECT_EQ(config.mixer.levels[12], 7 | 7 << 8);
  EXPECT_EQ(config.mixer.levels[0], 0x6464);
  ASSERT_TRUE(config.dsp.fixed);
  EXPECT_EQ(config.dsp.fixed->count, 4);
  EXPECT_EQ(config.clock, ClockKind::stalled);
  EXPECT_EQ(config.faults.size(), 2u);
  ASSERT_EQ(config.grants.size(), 1u);
  EXPECT_EQ(config.grants[0].nth, 2);
  EXPECT_TRUE(config.dsp.negative_ospace);
}

// Each aoss rule would compute a value itself and so pass over the one given. Block size and
// fragment count switch off the layout rule, the two fragment limits the grant rule, and the caps
// none, since no rule covers them.
TEST(Config, AValueGivenOverridesTheLayersRuleForThatValueOnly) {
  struct Case {
    const char* variable;
    const char* value;
    Layer format, layout, grant;
  } cases[] = {
      {"OSSEMU_CAPS", "0x1", Layer::aoss, Layer::aoss, Layer::aoss},
      {"OSSEMU_FORMATS", "0x18", Layer::none, Layer::aoss, Layer::aoss},
      {"OSSEMU_BLKSIZE", "512", Layer::aoss, Layer::none, Layer::aoss},
      {"OSSEMU_FRAGMENTS", "3", Layer::aoss, Layer::none, Layer::aoss},
      {"OSSEMU_FRAG_SIZE", "16-1024", Layer::aoss, Layer::aoss, Layer::none},
      {"OSSEMU_FRAG_COUNT", "2-8", Layer::aoss, Layer::aoss, Layer::none},
  };
  for (const auto& c : cases) {
    Config config;
    ASSERT_EQ(load({{"OSSEMU_PROFILE", "aoss"}, {c.variable, c.value}}, config), "");
    EXPECT_EQ(config.dsp.format_rule, c.format) << c.variable;
    EXPECT_EQ(config.dsp.layout_rule, c.layout) << c.variable;
    EXPECT_EQ(config.dsp.grant_rule, c.grant) << c.variable;
  }
  Config config;
  ASSERT_EQ(load({{"OSSEMU_QUIRKS", "negative-ispace,negative-ospace"}}, config), "");
  EXPECT_TRUE(config.dsp.negative_ispace);
  EXPECT_TRUE(config.dsp.negative_ospace);
  // Quirk names must match whole: the common beginning of both names is refused rather than taken
  // for either.
  EXPECT_NE(load({{"OSSEMU_QUIRKS", "negative"}}, config), "");
}

TEST(Config, BadValuesAreRefusedNamingTheVariable) {
  // Many rows sit just past a limit: 1048577 is one over 2^20, -2147483649 one below the smallest
  // int, and channel 25 one past the last, 24. The sixteen-character mixer id would leave no room
  // for the final zero in mixer_info's 16-byte field. Calls are counted from 1, so "@0" is
  // refused, and a grant needs a request that answers a plain int, which GETOSPACE and RESET
  // don't.
  const std::pair<const char*, const char*> cases[] = {
      {"OSSEMU_PROFILE", "alsa"},        {"OSSEMU_RATES", ""},
      {"OSSEMU_RATES", "8000,"},         {"OSSEMU_RATES", "48000-8000"},
      {"OSSEMU_RATES", "0"},             {"OSSEMU_RATES", "2000000"},
      {"OSSEMU_FORMATS", "0x100000000"}, {"OSSEMU_FORMATS", "-1"},
      {"OSSEMU_CHANNELS", "quad"},       {"OSSEMU_BLKSIZE", "0"},
      {"OSSEMU_FRAGMENTS", "x"},         {"OSSEMU_FRAG_SIZE", "16-1000"},
      {"OSSEMU_FRAG_SIZE", "64"},        {"OSSEMU_FRAG_COUNT", "8-2"},
      {"OSSEMU_FRAG_FIXED", "2*16384"},  {"OSSEMU_SETFRAGMENT_AFTER_WRITE", "maybe"},
      {"OSSEMU_MIXER_ID", "SIXTEEN-LETTERS!"}, {"OSSEMU_LEVELS", "25=10"},
      {"OSSEMU_LEVELS", "3=256"},        {"OSSEMU_LEVELS", "3"},
      {"OSSEMU_CLOCK", "slow"},          {"OSSEMU_FAIL", "write=EWHAT"},
      {"OSSEMU_FAIL", "frobnicate=EIO"}, {"OSSEMU_FAIL", "write=EIO@0"},
      {"OSSEMU_FAIL", "write"},          {"OSSEMU_QUIRKS", "loud"},
      {"OSSEMU_NO_DSP", "yes"},          {"OSSEMU_DSP", "/dev/dsp1::/dev/dsp2"},
      {"OSSEMU_LOG", ""},
      {"OSSEMU_GRANT", "SNDCTL_DSP_SPEED"},       {"OSSEMU_GRANT", "SNDCTL_DSP_GETOSPACE=0"},
      {"OSSEMU_GRANT", "SNDCTL_DSP_RESET=0"},     {"OSSEMU_GRANT", "SNDCTL_DSP_SPEED=0x100000000"},
      {"OSSEMU_GRANT", "SNDCTL_DSP_SPEED=-2147483649"}, {"OSSEMU_GRANT", "SNDCTL_DSP_SPEED=fast"},
      {"OSSEMU_GRANT", "SNDCTL_DSP_SPEED=0@0"},   {"OSSEMU_GRANT", "0xc0045099=0"},
      {"OSSEMU_SHORT_WRITE", "1048577"},         {"OSSEMU_SHORT_WRITE", "-1"},
      {"OSSEMU_SHORT_WRITE", "100@0"},           {"OSSEMU_SHORT_WRITE", "odd"},
      {"OSSEMU_SHORT_WRITE", ""},
  };
  for (const auto& [name, value] : cases) {
    Config config;
    const std::string why = load({{name, value}}, config);
    // rfind with position 0 matches only at the start, so this checks the "NAME=value: " prefix
    // and leaves the wording after it free.
    EXPECT_EQ(why.rfind(std::string(name) + "=" + value + ": ", 0), 0u) << why;
  }
}

TEST(Config, PathsAreDspMixerOrAbsent) {
  Config config;
  // The paths given come on top of the standard ones: /dev/mixer stays a mixer beside /dev/mixer1.
  // OSSEMU_NO_DSP removes only /dev/dsp and not the paths listed by hand.
  ASSERT_EQ(load({{"OSSEMU_DSP", "/dev/dsp1:/tmp/audio"}, {"OSSEMU_MIXER", "/dev/mixer1"}, {"OSSEMU_NO_DSP", "1"}},
                 config),
            "");
  // absent is a path that the emulation claims but reports as missing, while none is a path it has
  // no part in. Paths are compared as exact text, so a trailing slash makes /dev/dsp/ a stranger.
  const std::pair<const char*, PathKind> cases[] = {
      {"/dev/dsp", PathKind::absent},    {"/dev/dsp1", PathKind::dsp},     {"/tmp/audio", PathKind::dsp},
      {"/dev/mixer", PathKind::mixer},   {"/dev/mixer1", PathKind::mixer}, {"/dev/null", PathKind::none},
      {"/dev/dsp/", PathKind::none},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(config.kind_of(path), kind) << path;
}

TEST(Launcher, OptionsBecomeVariablesAndRepeatedOnesAreJoined) {
  // Both spellings, "--dsp x" and "--dsp=x", may be mixed. "--grant=SNDCTL_DSP_GETBLKSIZE=15" must
  // be split at its first equals sign only, as the rest belongs to the value.
  const LaunchRequest r = parse_launcher_args({"--profile", "aoss", "--dsp", "/dev/dsp1", "--dsp=/dev/dsp2",
                                               "--no-mixer", "--fail", "open=EBUSY", "--fail", "write=EIO@3+",
                                               "--grant", "SNDCTL_DSP_SPEED=0@2", "--grant=SNDCTL_DSP_GETBLKSIZE=15",
                                               "--short-write", "1001@2", "--short-write=0@3+",
                                               "--level", "0=1", "--level", "4=2/3", "--clock", "instant",
                                               "--clock", "stalled", "--spectrogram", "s.png", "prog", "--rates", "x"});
  ASSERT_EQ(r.error, "");
  // Repeated paths are joined with colons and repeated specs with commas, but a clock can have
  // just one value, so the last wins. The vectors are compared in order, so the order of the
  // variables counts too.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"OSSEMU_PROFILE", "aoss"},          {"OSSEMU_DSP", "/dev/dsp1:/dev/dsp2"},
      {"OSSEMU_NO_MIXER", "1"},            {"OSSEMU_FAIL", "open=EBUSY,write=EIO@3+"},
      {"OSSEMU_GRANT", "SNDCTL_DSP_SPEED=0@2,SNDCTL_DSP_GETBLKSIZE=15"},
      {"OSSEMU_SHORT_WRITE", "1001@2,0@3+"},
      {"OSSEMU_LEVELS", "0=1,4=2/3"},      {"OSSEMU_CLOCK", "stalled"},
  };
  EXPECT_EQ(r.variables, expected);  // the spectrogram is the launcher's own: no variable
  EXPECT_EQ(r.spectrogram, "s.png");
  // The first word that is no option starts the command, and what follows is the program's own,
  // even where it looks like a launcher option.
  EXPECT_EQ(r.command, (std::vector<std::string>{"prog", "--rates", "x"}));
}

TEST(Launcher, DoubleDashEndsTheOptions) {
  const LaunchRequest r = parse_launcher_args({"--wav", "a.wav", "--", "--help"});
  EXPECT_EQ(r.error, "");
  EXPECT_FALSE(r.help);
  // Without the double dash, --help would be taken as the launcher's own option, as the next line
  // shows. After it, even a word with dashes is the command.
  EXPECT_EQ(r.command, std::vector<std::string>{"--help"});
  EXPECT_TRUE(parse_launcher_args({"--help"}).help);
}

TEST(Launcher, CommandLineErrors) {
  // Values are checked before a program is started, and the message names the option as typed
  // rather than the variable behind it. An argument list that ends after the options lacks a
  // command, just as an empty one does.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--frobnicate", "prog"}, "unknown option --frobnicate"},
      {{"--rates"}, "--rates needs a value"},
      {{"--rates", "fast", "prog"}, "--rates fast: not a rate list"},
      {{"--channels=quad", "prog"}, "--channels quad: not mono, stereo or both"},
      {{"--no-dsp=1", "prog"}, "--no-dsp takes no value"},
      {{"--fail", "ioctl=EFOO", "prog"}, "--fail ioctl=EFOO: unknown error number 'EFOO'"},
      {{"--spectrogram"}, "--spectrogram needs a value"},
      {{"--spectrogram=", "prog"}, "--spectrogram needs a file name"},
      {{"--clock", "instant"}, "no command given"},
      {{}, "no command given"},
  };
  for (const auto& [args, error] : cases) {
    const LaunchRequest r = parse_launcher_args(args);
    EXPECT_EQ(r.error.rfind(error, 0), 0u) << r.error;
  }
}

TEST(Faults, SpecsNameACallAPathOrARequest) {
  struct Case {
    const char* text;
    CallKind call;
    const char* path;
    // Empty for a spec that covers a whole kind of call. Naming a request, by name or by number,
    // implies an ioctl.
    std::optional<unsigned long> request;
    int err;
    // 0 when the spec has no "@", which makes it fire on each matching call. "@3" means the third
    // alone, and "@3+" sets onward for the third and those after it.
    long long nth;
    bool onward;
  } cases[] = {
      {"open=ENOENT", CallKind::open, "", std::nullopt, ENOENT, 0, false},
      {"open:/dev/mixer=ENODEV@2", CallKind::open, "/dev/mixer", std::nullopt, ENODEV, 2, false},
      {"write=EIO@3+", CallKind::write, "", std::nullopt, EIO, 3, true},
      {"read=5", CallKind::read, "", std::nullopt, 5, 0, false},
      {"close=EBADF", CallKind::close, "", std::nullopt, EBADF, 0, false},
      {"ioctl=EBUSY@1", CallKind::ioctl, "", std::nullopt, EBUSY, 1, false},
      {"SNDCTL_DSP_SPEED=EINVAL", CallKind::ioctl, "", SNDCTL_DSP_SPEED, EINVAL, 0, false},
      {"MIXER_READ(11)=EIO", CallKind::ioctl, "", MIXER_READ(11), EIO, 0, false},
      {"0xc0045099=ENOTTY", CallKind::ioctl, "", 0xc0045099, ENOTTY, 0, false},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto spec = parse_fault(c.text, why);
    ASSERT_TRUE(spec) << c.text << ": " << why;
    EXPECT_EQ(spec->call, c.call) << c.text;
    EXPECT_EQ(spec->path, c.path) << c.text;
    EXPECT_EQ(spec->request, c.request) << c.text;
    EXPECT_EQ(spec->err, c.err) << c.text;
    EXPECT_EQ(spec->nth, c.nth) << c.text;
    EXPECT_EQ(spec->onward, c.onward) << c.text;
  }
}

TEST(Faults, EachSpecCountsItsOwnMatchingCalls) {
  std::string why;
  // Each spec keeps a count of its own, so the ioctl spec and the SPEED spec both count a SPEED
  // request.
  FaultPlan plan({*parse_fault("write=EIO@2", why), *parse_fault("ioctl=EBUSY@3+", why),
                  *parse_fault("SNDCTL_DSP_SPEED=EINVAL@2", why), *parse_fault("open:/dev/mixer=ENODEV", why)});
  // write: only the second call.
  EXPECT_EQ(plan.check(CallKind::write, "/dev/dsp"), 0);
  EXPECT_EQ(plan.check(CallKind::write, "/dev/dsp"), EIO);
  EXPECT_EQ(plan.check(CallKind::write, "/dev/dsp"), 0);
  // ioctl: the second SPEED is also the second ioctl; the third ioctl and on
  // fail with EBUSY, whatever the request.
  EXPECT_EQ(plan.check(CallKind::ioctl, "/dev/dsp", SNDCTL_DSP_SPEED), 0);
  // The SPEED spec fires on its second match. The general ioctl spec counts this call as well,
  // though another spec made it fail, and so reaches its third at the SETFMT below.
  EXPECT_EQ(plan.check(CallKind::ioctl, "/dev/dsp", SNDCTL_DSP_SPEED), EINVAL);
  EXPECT_EQ(plan.check(CallKind::ioctl, "/dev/dsp", SNDCTL_DSP_SETFMT), EBUSY);
  // This is the third SPEED, which "@2" no longer covers, but the fourth ioctl, which "@3+" does.
  EXPECT_EQ(plan.check(CallKind::ioctl, "/dev/dsp", SNDCTL_DSP_SPEED), EBUSY);
  // open: by path.
  EXPECT_EQ(plan.check(CallKind::open, "/dev/dsp"), 0);
  EXPECT_EQ(plan.check(CallKind::open, "/dev/mixer"), ENODEV);
  EXPECT_EQ(plan.check(CallKind::read, "/dev/dsp"), 0);
}

TEST(Grants, SpecsNameARequestThatAnswersANumber) {
  struct Case {
    const char* text;
    unsigned long request;
    // The value is a 32-bit pattern: 0xffffffff is accepted and gives -1, the same bits as an int.
    int value;
    long long nth;
    bool onward;
  } cases[] = {
      {"SNDCTL_DSP_SPEED=0", SNDCTL_DSP_SPEED, 0, 0, false},
      {"SNDCTL_DSP_SPEED=1000000000@2", SNDCTL_DSP_SPEED, 1000000000, 2, false},
      {"SNDCTL_DSP_GETBLKSIZE=15@1+", SNDCTL_DSP_GETBLKSIZE, 15, 1, true},
      {"SNDCTL_DSP_CHANNELS=-1", SNDCTL_DSP_CHANNELS, -1, 0, false},
      {"SNDCTL_DSP_GETFMTS=0xffffffff", SNDCTL_DSP_GETFMTS, -1, 0, false},
      {"SNDCTL_DSP_SETFMT=-2147483648", SNDCTL_DSP_SETFMT, -2147483647 - 1, 0, false},
      {"0xc0045002=7", SNDCTL_DSP_SPEED, 7, 0, false},
      {"MIXER_READ(4)=0x101", MIXER_READ(4), 0x101, 0, false},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto spec = parse_grant(c.text, why);
    ASSERT_TRUE(spec) << c.text << ": " << why;
    EXPECT_EQ(spec->request, c.request) << c.text;
    EXPECT_EQ(spec->value, c.value) << c.text;
    EXPECT_EQ(spec->nth, c.nth) << c.text;
    EXPECT_EQ(spec->onward, c.onward) << c.text;
  }
}

TEST(Grants, EachSpecCountsTheCallsOfItsRequest) {
  std::string why;
  GrantPlan plan({*parse_grant("SNDCTL_DSP_SPEED=0@2", why), *parse_grant("SNDCTL_DSP_SPEED=5@3+", why),
                  *parse_grant("SNDCTL_DSP_GETBLKSIZE=15", why)});
  // No grant is nullopt rather than 0, because 0 is itself a value that a spec can grant, as two
  // lines below.
  EXPECT_EQ(plan.check(SNDCTL_DSP_SPEED), std::nullopt);
  EXPECT_EQ(plan.check(SNDCTL_DSP_SETFMT), std::nullopt);  // another request is not counted
  EXPECT_EQ(plan.check(SNDCTL_DSP_SPEED), 0);
  // The third SPEED passes beyond "@2" and reaches "@3+". That works only because the second spec
  // also counted the two calls before it fired.
  EXPECT_EQ(plan.check(SNDCTL_DSP_SPEED), 5);
  EXPECT_EQ(plan.check(SNDCTL_DSP_SPEED), 5);
  EXPECT_EQ(plan.check(SNDCTL_DSP_GETBLKSIZE), 15);
  EXPECT_EQ(plan.check(SNDCTL_DSP_GETBLKSIZE), 15);
}

TEST(ShortWrites, EachSpecCountsEveryWriteAndTheFirstThatFiresDecides) {
  std::string why;
  std::vector<ShortWriteSpec> specs;
  for (const char* text : {"1001@2", "0@4", "2048@3+", "7"}) {
    const auto spec = parse_short_write(text, why);
    ASSERT_TRUE(spec) << text << ": " << why;
    specs.push_back(*spec);
  }
  EXPECT_EQ(specs[0].bytes, 1001);
  EXPECT_EQ(specs[2].nth, 3);
  EXPECT_TRUE(specs[2].onward);
  specs.pop_back();  // "7": every write, which would hide the others
  ShortWritePlan plan(specs);
  // On the fourth write both "0@4" and "2048@3+" match, and the one listed first decides, giving
  // 0. The fifth falls back to 2048. "0@4" could only hit the fourth write by counting the earlier
  // ones that others decided.
  const std::optional<long long> expected[] = {std::nullopt, 1001, 2048, 0, 2048};
  for (const auto& most : expected) EXPECT_EQ(plan.check(), most);
  EXPECT_EQ(ShortWritePlan({*parse_short_write("0x10", why)}).check(), 16);
}

// A code packs, from the top, the direction, the argument's size, the group letter and the number:
// 0xc0045006 is read and write, 4 bytes, 'P', 6. GETOSPACE has size 0x10 because audio_buf_info is
// four ints. The check runs both ways, so a code must lead back to the very name it came from.
TEST(Requests, NamesAndCodesRoundTrip) {
  const std::pair<const char*, unsigned long> cases[] = {
      {"SNDCTL_DSP_RESET", 0x00005000},     {"SNDCTL_DSP_SYNC", 0x00005001},
      {"SNDCTL_DSP_CHANNELS", 0xc0045006},  {"SNDCTL_DSP_POST", 0x00005008},
      {"SNDCTL_DSP_NONBLOCK", 0x0000500e},  {"SNDCTL_DSP_GETODELAY", 0x80045017},
      {"SOUND_PCM_READ_RATE", 0x80045002},  {"SOUND_PCM_READ_BITS", 0x80045005},
      {"SOUND_PCM_READ_CHANNELS", 0x80045006}, {"MIXER_WRITE(4)", 0xc0044d04},
      {"SOUND_MIXER_WRITE_RECSRC", 0xc0044dff}, {"MIXER_READ(24)", 0x80044d18},
      {"SNDCTL_DSP_GETOSPACE", 0x8010500c},
  };
  for (const auto& [name, code] : cases) {
    EXPECT_EQ(request_code(name), code) << name;
    EXPECT_EQ(describe_request(code).name, name);
  }
  // An unknown code gives an empty name and an unknown name gives nullopt, so callers can tell
  // both from a real match. Channel 25 lies just past the last one.
  EXPECT_EQ(describe_request(0xc0045099).name, "");
  EXPECT_EQ(request_code("MIXER_READ(25)"), std::nullopt);
}

}  // namespace
}  // namespace ossemu
