// SPDX-License-Identifier: BSD-2-Clause
// The helpers that act on whole field lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "curses_screen.h"
#include "fields.h"

namespace {

// Checks the helpers that walk null-terminated arrays of field pointers, the option lookup by name
// and the copy from one field to another. field_of builds zeroed records on the stack that point
// at the test's own variables, so a result can be read both in the record and in the variable
// behind it. Entries placed behind a list's null pointer act as guards that show a helper running
// past the end. Drawing a list needs a curses screen, so that test sits in a fixture.
scfield field_of(int type, void* data, int width = 6) {
  scfield f{};
  f.type = type;
  f.data = data;
  f.width = width;
  return f;
}

TEST(SetWaveform, PicksTheFirstOptionTheNameBeginsCaseIgnoredElseTheFirst) {
  const char* options[] = {"sine", "square", "sawtooth", "noise", nullptr};
  // The name must be the beginning of the option, not the other way round: "SAW" fits "sawtooth"
  // and gives 2, while "squares" is longer than "square" and falls back to 0.
  const struct {
    const char* name;
    int pos;
  } cases[] = {{"square", 1}, {"SAW", 2}, {"s", 0}, {"Noise", 3}, {"", 0}, {"squares", 0}, {"pulse", 0}};
  for (const auto& c : cases) {
    scfield f = field_of(FLD_OPT, options);
    f.pos = 3;  // a stale choice never survives
    setwaveform(&f, c.name, options);
    EXPECT_EQ(f.pos, c.pos) << '"' << c.name << '"';
  }
}

TEST(FieldList, DofattGivesEveryFieldOfTheListTheAttributeAndStopsAtTheEnd) {
  scfield a = field_of(FLD_NUM, nullptr), b = field_of(FLD_STR, nullptr), after = field_of(FLD_NUM, nullptr);
  after.attr = A_BOLD;
  scfield* list[] = {&a, &b, nullptr, &after};
  dofatt(list, A_REVERSE | A_UNDERLINE);
  EXPECT_EQ(a.attr, A_REVERSE | A_UNDERLINE);
  EXPECT_EQ(b.attr, A_REVERSE | A_UNDERLINE);
  EXPECT_EQ(after.attr, static_cast<chtype>(A_BOLD));
}

TEST(FieldList, MergefieldsAppendsBehindTheLastFieldAndEndsTheList) {
  scfield a{}, b{}, c{}, d{};
  scfield* more[] = {&c, &d, nullptr};
  // The caller's array must have room for both lists and one null: 2 + 2 + 1 fills five slots, and
  // the sixth is the guard.
  scfield* list[6] = {&a, &b, nullptr, &a, &a, &a};
  EXPECT_EQ(mergefields(list, more), list);
  EXPECT_EQ(list[2], &c);
  EXPECT_EQ(list[3], &d);
  EXPECT_EQ(list[4], nullptr);
  EXPECT_EQ(list[5], &a);  // nothing written past the new end

  scfield* empty[3] = {nullptr, &a, &a};
  scfield* none[] = {nullptr};
  mergefields(empty, none);
  EXPECT_EQ(empty[0], nullptr);
  EXPECT_EQ(empty[1], &a);
  mergefields(empty, more);
  EXPECT_EQ(empty[0], &c);
  EXPECT_EQ(empty[1], &d);
  EXPECT_EQ(empty[2], nullptr);
}

TEST(Scfeql, CopiesNumbersAndOptionsOfOneKindAndNothingAcrossKinds) {
  int from = 12345, to = 7;
  scfield source = field_of(FLD_NUM, &from), target = field_of(FLD_NUM | FLD_LOCK, &to);
  source.pos = 2;
  source.dp = 4;
  EXPECT_EQ(scfeql(&target, &source), 1);
  EXPECT_EQ(to, 12345);
  EXPECT_EQ(target.pos, 2);
  EXPECT_EQ(target.dp, 4);
  EXPECT_EQ(target.type, FLD_NUM | FLD_LOCK);  // the lock flag is not part of the kind

  const char* options[] = {"a", "b", "c", nullptr};
  scfield opt_source = field_of(FLD_OPT, options), opt_target = field_of(FLD_OPT, options);
  opt_source.pos = 2;
  EXPECT_EQ(scfeql(&opt_target, &opt_source), 1);
  EXPECT_EQ(opt_target.pos, 2);

  char text[8] = "abc";
  scfield str = field_of(FLD_STR, text);
  str.pos = 1;
  // Back to 7, so that a number wrongly copied across kinds would show. The result is 1 here too,
  // so it does not tell whether anything was copied.
  to = 7;
  target.pos = 0;
  EXPECT_EQ(scfeql(&target, &str), 1);
  EXPECT_EQ(to, 7);
  EXPECT_EQ(target.pos, 0);
  EXPECT_EQ(scfeql(&str, &source), 1);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(str.pos, 1);
}

TEST(Scfeql, CopiesTextsAsStrncpyOverTheTargetsWidth) {
  const struct {
    const char* source;
    std::string bytes;  // the target's eight bytes after the copy
  } cases[] = {
      {"hi", std::string("hi\0\0\0\0##", 8)},    // zero-filled behind a short text
      {"sixsix", std::string("sixsix##", 8)},    // as long as the width: no terminator
      {"toolongtext", std::string("toolon##", 8)},
  };
  for (const auto& c : cases) {
    char from[16];
    std::strcpy(from, c.source);
    char to[8];
    std::memset(to, '#', sizeof to);
    // The target's width of 6 bounds the copy, not the source's 11: "toolongtext" leaves "toolon"
    // and both '#' bytes untouched.
    scfield source = field_of(FLD_STR, from, 11), target = field_of(FLD_STR, to, 6);
    source.pos = 3;
    // For texts the result is the target buffer's address as an integer, not 1.
    EXPECT_EQ(scfeql(&target, &source), reinterpret_cast<intptr_t>(to)) << c.source;
    EXPECT_EQ(std::string(to, sizeof to), c.bytes) << c.source;
    EXPECT_EQ(target.pos, 3);
  }
}

class DoFields : public CursesTest {};

TEST_F(DoFields, DrawsEveryFieldOfTheListAtItsOwnPlace) {
  int number = 440;
  char text[8] = "hello";
  scfield num = field_of(FLD_NUM, &number), str = field_of(FLD_STR, text, 5);
  num.row = 3;
  num.col = 10;
  str.row = 5;
  str.col = 2;
  scfield* list[] = {&num, &str, nullptr};
  dofields(list);
  EXPECT_EQ(text_at(3, 10, 6), "   440");
  EXPECT_EQ(text_at(5, 2, 5), "hello");
}

}  // namespace
