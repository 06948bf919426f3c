// SPDX-License-Identifier: BSD-2-Clause
// The field editors on a curses screen written to /dev/null: any kind,
// place, width, places, value and screen size, then any key sequence.
#include <curses.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "fields.h"

namespace {

// Keys the editors know, and any other code.
int key_of(FuzzedDataProvider& in) {
  static const int known[] = {ERR,       8,        9,          13,         ' ',         '+',     '-',
                              '0',       '5',      '9',        'a',        '~',         127,     KEY_DOWN,
                              KEY_UP,    KEY_LEFT, KEY_RIGHT,  KEY_HOME,   KEY_BACKSPACE, KEY_DC, KEY_END};
  // Random integers would seldom hit a code the editors act on, so about half the keys come from
  // the table and the rest may be any int.
  if (in.ConsumeBool()) return in.ConsumeIntegral<int>();
  return in.PickValueInArray(known);
}

}  // namespace

// The screen is made once for the process, and each input then resizes and clears it. newterm runs
// inside the check, which evaluates its condition once; it needs a terminal description for xterm.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FILE* out = std::fopen("/dev/null", "w");
  FILE* in = std::fopen("/dev/null", "r");
  FUZZ_CHECK(out && in && newterm("xterm", out, in));
  start_color();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  resizeterm(in.ConsumeIntegralInRange(1, 60), in.ConsumeIntegralInRange(1, 300));
  werase(stdscr);

  const int kinds[] = {FLD_NUM, FLD_STR, FLD_OPT};
  int type = in.PickValueInArray(kinds);
  // About one field in eight is locked, so most inputs exercise editing.
  if (in.ConsumeIntegralInRange(0, 7) == 0) type |= FLD_LOCK;
  // The eight bits from bit 8 up are where ncurses keeps the colour pair.
  const chtype attr = static_cast<chtype>(in.ConsumeIntegralInRange(0, 0xff)) << 8 |
                      (in.ConsumeBool() ? A_REVERSE : 0) | (in.ConsumeBool() ? A_BOLD : 0);
  // The ranges pass the screen on both sides: it has at most 300 columns and 60 rows, so a field
  // may start left of, above, right of or below it.
  const int col = in.ConsumeIntegralInRange(-3, 310), row = in.ConsumeIntegralInRange(-3, 65);
  const int width = in.ConsumeIntegralInRange(-3, 400);
  const int dp = in.ConsumeIntegralInRange(-3, 12);
  const bool inline_value = in.ConsumeBool();

  // The value, in storage of exactly the size the field is promised.
  int number = in.ConsumeIntegral<int>();
  // At most width characters, so the copies made with strcpy fit with their terminator; a NUL
  // inside just shortens the text.
  const std::string start_text = in.ConsumeRandomLengthString(std::max(width, 0));
  std::unique_ptr<char[]> text(new char[std::max(width, 0) + 1]);
  std::strcpy(text.get(), start_text.c_str());
  std::vector<std::string> options(in.ConsumeIntegralInRange(1, 6));
  for (std::string& option : options) option = in.ConsumeRandomLengthString(20);
  std::vector<const char*> list;
  // The pointers stay valid because options is not changed after this loop.
  for (const std::string& option : options) list.push_back(option.c_str());
  list.push_back(nullptr);

  // Stays null for an inline number or text; the value is then written through the field's data
  // once the field exists.
  void* value = nullptr;
  if ((type & 0xff) == FLD_OPT)
    value = list.data();
  else if (!inline_value)
    value = (type & 0xff) == FLD_NUM ? static_cast<void*>(&number) : text.get();
  scfield* field = newfield(type, attr, col, row, width, value, 0, dp);
  FUZZ_CHECK(field != nullptr);
  if (inline_value && (type & 0xff) == FLD_NUM) *static_cast<int*>(field->data) = number;
  if (inline_value && (type & 0xff) == FLD_STR) std::strcpy(static_cast<char*>(field->data), start_text.c_str());
  // Any cursor for numbers and texts (the editors clamp it); an option
  // field's always indexes one of its options.
  field->pos = in.ConsumeIntegral<int>();
  // The unsigned cast keeps a negative cursor from giving a negative index: -1 with 3 options
  // becomes 4294967295 % 3 = 0.
  if ((type & 0xff) == FLD_OPT) field->pos = static_cast<int>(static_cast<unsigned>(field->pos) % options.size());
  putfield(field);
  // Cursor limits for numbers and texts are checked only on an unlocked field that starts on the
  // screen; elsewhere the arbitrary pos set above is not held to a range.
  const bool edited = !(type & FLD_LOCK) && row >= 0 && row < LINES && col >= 0 && col < COLS;

  // A number that starts within what the field shows stays there.
  const int digits = std::clamp(dp > 0 ? width - 1 : width, 0, 9);
  // With dp above 0 one column goes to the point: width 6 leaves 5 digits, so the limit is
  // POWERS10[5] - 1. The clamp keeps the index at 0 to 9 for negative and very wide fields.
  const long long largest = POWERS10[digits] - 1;
  const int* shown = static_cast<const int*>(field->data);
  // The type is tested first because data points at an int only for number fields.
  const bool in_range = (type & 0xff) == FLD_NUM && *shown >= 0 && *shown <= largest;

  while (in.remaining_bytes() > 0) {
    const int key = key_of(in);
    const int before = (type & 0xff) == FLD_NUM ? *shown : 0;
    const int result = actfield(key, field);
    // A key is either used up, giving -1, or handed back unchanged. ERR is itself -1, so for it
    // the two look the same.
    FUZZ_CHECK(result == -1 || result == key);
    if (type & FLD_LOCK) {
      // A locked field must hand back every key and leave its number alone.
      FUZZ_CHECK(result == key);
      if ((type & 0xff) == FLD_NUM) FUZZ_CHECK(*shown == before);
    }
    switch (type & 0xff) {
      case FLD_NUM:
        if (edited) FUZZ_CHECK(field->pos >= 0 && field->pos <= 8);
        if (in_range) FUZZ_CHECK(*shown >= 0 && *shown <= largest);
        break;
      case FLD_STR: {
        FUZZ_CHECK(std::strlen(static_cast<const char*>(field->data)) <= static_cast<size_t>(std::max(width, 0)));
        if (edited && width > 0) FUZZ_CHECK(field->pos >= 0 && field->pos < width);
        break;
      }
      default:
        FUZZ_CHECK(field->pos >= 0 && field->pos < static_cast<int>(options.size()));
        break;
    }
    // About one key in sixteen is followed by a redraw in the reversed attribute. Once the input
    // is used up the draw gives 0, so a redraw also follows the last key.
    if (in.ConsumeIntegralInRange(0, 15) == 0) {
      field->attr = reverse_attr(field->attr);
      putfield(field);
    }
  }
  // Field and copy are each released with one free; number, text and the option list still belong
  // to this function.
  std::free(dupfield(field));
  std::free(field);
  return 0;
}
