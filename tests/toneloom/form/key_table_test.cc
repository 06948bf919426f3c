// SPDX-License-Identifier: BSD-2-Clause
// The loop's table of keys against the KEYS section of toneloom(1): every
// command letter the page names runs a command, in the modes it says, and
// the keys kept for coming commands collide with nothing.
#include "keys.h"

#include <curses.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "paths.h"

namespace {

// A key the page names: "Q", "[", "Ctrl-L".
int key_code(const std::string& word) {
  if (word == "Ctrl-L") return kCtrlL;
  return word.size() == 1 ? static_cast<unsigned char>(word[0]) : -1;
}

struct PageKey {
  bool main_only = false;  // the page's text says "In main mode:" and nothing of card mode
};

// The keys of the page's KEYS section, from its ".TP" rows: the command
// letters, and Ctrl-L from the field moves.
std::map<int, PageKey> page_keys() {
  std::ifstream page(source_path("doc/toneloom.1"));
  std::map<int, PageKey> keys;
  std::string line;
  bool in_keys = false, after_tp = false;
  std::vector<int> row;  // the keys of the row being read
  while (std::getline(page, line)) {
    if (line.starts_with(".SH")) in_keys = line == ".SH KEYS";
    if (!in_keys) continue;
    if (line == ".TP") {
      after_tp = true;
      row.clear();
      continue;
    }
    if (after_tp && (line.starts_with(".BR ") || line.starts_with(".B "))) {
      after_tp = false;
      std::istringstream words(line.substr(line.find(' ') + 1));
      std::string word;
      while (words >> word) {
        if (word == ",") continue;  // between keys; a quoted "," is the key
        if (word.size() >= 2 && word.front() == '"') word = word.substr(1, word.size() - 2);
        if (const int code = key_code(word); code >= 0) row.push_back(code);
      }
      continue;
    }
    if (!row.empty() && line.starts_with("In main mode:")) {
      for (int code : row) keys[code].main_only = true;
    }
    if (!row.empty() && line.starts_with("In card mode:")) {
      for (int code : row) keys[code].main_only = false;
    }
    for (int code : row) keys.try_emplace(code);
  }
  return keys;
}

const Command* row_of(int key) {
  for (const Command& command : key_commands())
    if (command.key == key) return &command;
  return nullptr;
}

TEST(KeyTable, EveryCommandKeyOfThePageRunsACommandInTheModesItSays) {
  const std::map<int, PageKey> keys = page_keys();
  // The command letters and the level keys, W and P in main mode only.
  for (const char* letters : {"QqRrZzSsVvMmWwPpAaCcGg", "[]{}", "<>,."})
    for (const char* c = letters; *c; ++c) ASSERT_TRUE(keys.count(*c)) << "the page names " << *c;
  ASSERT_TRUE(keys.count(kCtrlL));
  EXPECT_TRUE(keys.at('W').main_only);
  EXPECT_FALSE(keys.at('S').main_only);

  const std::string commands = "QqRrZzSsVvMmWwPpAaCcGg[]{}<>,.";
  for (const auto& [key, page] : keys) {
    // The field moves the page lists go to the field, not to a command.
    if (key != kCtrlL && commands.find(static_cast<char>(key)) == std::string::npos) continue;
    SCOPED_TRACE(std::string(1, static_cast<char>(key)));
    const Command* main_mode = find_command(key, false);
    ASSERT_NE(main_mode, nullptr);
    EXPECT_EQ(main_mode->main_only, page.main_only);
    EXPECT_EQ(find_command(key, true) == nullptr, page.main_only) << "in card mode";
  }
  // And the other way: every command bound is on the page (a resize is in
  // its text, not a row).
  for (const Command& command : key_commands())
    if (command.act && command.key != KEY_RESIZE) {
      EXPECT_TRUE(keys.count(command.key)) << command.key;
    }
}

TEST(KeyTable, WithoutTheFormOnlyTheKeysThatNeedNoneAct) {
  for (int key : std::vector<int>{'Q', 'q', 'R', 'r', 'Z', 'z', 'V', 'v', '[', ']', '{', '}', 'M', 'm', 'P', 'p', '<',
                                  '>', ',', '.', 'A', 'a', 'C', 'c', 'G', 'g', kCtrlL, KEY_RESIZE})
    EXPECT_TRUE(find_command(key, false)->without_form) << key;
  for (int key : {'S', 's', 'W', 'w'}) EXPECT_FALSE(find_command(key, false)->without_form) << key;
  // Ctrl-L with the meta bit, or in a keypad code, repaints too.
  EXPECT_EQ(find_command(kCtrlL | 0x80, true), find_command(kCtrlL, true));
  EXPECT_EQ(find_command(KEY_F(4), false), find_command(kCtrlL, false));
}

// Each key is in the table once and runs a command.
TEST(KeyTable, EveryKeyIsBoundOnceAndNoFieldMoveIsACommand) {
  std::set<int> seen;
  for (const Command& command : key_commands()) {
    EXPECT_TRUE(seen.insert(command.key).second) << "twice in the table: " << command.key;
    EXPECT_NE(command.act, nullptr) << command.key;
  }
  // vi_keys' moves, the field moves and the lock keys are no command's.
  for (int key : std::vector<int>{'h', 'H', 'j', 'J', 'k', 'K', 'l', 'L', '!', 'u', 'U', kTab, kReturn, kLineFeed, ' '})
    EXPECT_EQ(row_of(key), nullptr) << key;
}

}  // namespace
